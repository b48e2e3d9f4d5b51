#pragma once

#include <cstddef>
#include <string>

namespace VeltraneInstrument
{

class Platform;

// Whole files, shell commands and the USB stick. An absolute path given to the file
// functions is one of the instrument's system paths and is mapped through the
// platform; a relative path is used as it is.

// True when the file can be opened for reading.
bool FileExists(const std::string& path);

// Creates or truncates the file and writes the text's bytes unchanged. A failure is not
// reported: the file is then missing or incomplete.
void WriteFile(const std::string& path, const std::string& text);

// Writes the text to a temporary file beside the path and renames it over the path, so
// a reader sees the old or the new content, never a part. False when the file could not
// be written (the old content then stays).
bool WriteFileAtomically(const std::string& path, const std::string& text);

// The whole content, byte for byte; empty when the file cannot be opened.
std::string ReadFile(const std::string& path);

// The same for a fixed path whose entry is outside input (a file on a USB stick): the
// entry is opened without following a symbolic link and without blocking (a FIFO), and
// used only when it is a regular file. A folder, a link, a FIFO or a device is never
// written or read.
//
// True when the entry is such a regular file that can be opened for reading.
bool RegularFileExists(const std::string& path);
// Creates the file, or truncates the regular file standing there, and writes the text.
// Throws FileIoException "Cannot write to file" when anything else stands at the path
// or the file cannot be written whole.
void WriteRegularFile(const std::string& path, const std::string& text);
// The whole content of the regular file, at most maxBytes of it: false when there is no
// entry at the path. Throws FileIoException "Cannot read file" when another kind of
// entry stands there or reading fails, and "File is too large to be read" (nothing
// read) when it holds more than maxBytes.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& text);

// Runs "sync".
void SyncFileSystems();

// Runs the command under the shell and returns all it wrote to its standard output;
// its exit status is ignored. Throws OperationFailedException "Could not open pipe for
// shell command" when the command cannot be started.
std::string RunShellCommand(const std::string& command);
std::string RunShellCommand(Platform& platform, const std::string& command);

// Runs the command as system() does and returns its raw status; never throws.
int RunSystemCommand(const std::string& command);

// True when the mount table lists a file system mounted on /media/usb.
bool IsUsbStickMounted();
bool IsUsbStickMounted(Platform& platform);

} // namespace VeltraneInstrument
