#pragma once

#include <string>

namespace VeltraneKsm7100
{

// The one-line identity files written at manufacture ("/mnt/user/serial" ...). The
// value is the file's first line: everything up to the first line feed, nothing
// trimmed. A file that cannot be opened or is empty has no value; a file that starts
// with a line feed has the empty value.
class IdentityFile
{
public:
    // The first line into value; false when the file gives none.
    static bool ReadFirstLine(const std::string& path, std::string& value);

    // The first line, or the fallback with the WARNING line when there is none.
    static std::string ReadText(const std::string& path, const std::string& fallback, const std::string& warning);

    // The first line parsed as a version of the kind; the fallback (a version text)
    // with the WARNING line when there is none or it does not parse.
    template <class Version>
    static Version ReadVersion(const std::string& path, const std::string& fallback, const std::string& warning)
    {
        std::string text;
        if (ReadFirstLine(path, text))
        {
            try
            {
                return Version(text);
            }
            catch (const std::exception&)
            {
            }
        }
        Warn(warning);
        return Version(fallback);
    }

private:
    static void Warn(const std::string& warning);
};

} // namespace VeltraneKsm7100
