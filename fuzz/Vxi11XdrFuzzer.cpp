// The XDR decoding of the arguments of every VXI-11 procedure the server serves,
// done as the server does it: into zeroed storage of the record's size, freeing what
// was decoded whether the decoding succeeded or failed (LeakSanitizer finds what a
// free misses). A decoded record keeps within its bounds (device name, write data,
// docmd data, interrupt handle), and encoding it gives the canonical form: no more
// bytes than were decoded, and the same bytes again after another decode.
//
// Input: byte 0 picks the procedure, the rest is its argument stream.
#include "FuzzSandbox.h"

#include "vxi11.h"

#include <cstring>
#include <vector>

using Ksm7100Fuzz::Check;

namespace
{

struct ArgumentRecord
{
    // The record's routine, called with its own type here; libtirpc's xdr_free takes
    // it as the generic routine type, as the server hands it over.
    bool_t (*code)(XDR* xdr, void* record);
    xdrproc_t generic;
    std::size_t size;
    // True when the decoded record keeps within the bounds of its definition.
    bool (*withinBounds)(const void* record);
};

template <typename Record, bool_t (*Routine)(XDR*, Record*)>
ArgumentRecord Make(bool (*withinBounds)(const void*) = nullptr)
{
    return ArgumentRecord {[](XDR* xdr, void* record) { return Routine(xdr, static_cast<Record*>(record)); },
                           reinterpret_cast<xdrproc_t>(Routine), sizeof(Record), withinBounds};
}

bool CreateLinkBounds(const void* record)
{
    const auto* parms = static_cast<const Create_LinkParms*>(record);
    return parms->device != nullptr && std::strlen(parms->device) <= VXI11_MAX_DEVICE_NAME;
}

bool WriteBounds(const void* record)
{
    return static_cast<const Device_WriteParms*>(record)->data.data_len <= VXI11_MAX_WRITE_DATA;
}

bool EnableSrqBounds(const void* record)
{
    return static_cast<const Device_EnableSrqParms*>(record)->handle.handle_len <= VXI11_MAX_SRQ_HANDLE;
}

bool DocmdBounds(const void* record)
{
    return static_cast<const Device_DocmdParms*>(record)->data_in.data_in_len <= VXI11_MAX_DOCMD_DATA;
}

// The argument records of the core channel's procedures (create_link, device_write,
// device_read, the generic ones, device_lock, device_unlock and destroy_link,
// device_enable_srq, device_docmd, create_intr_chan) and of the abort channel.
const std::vector<ArgumentRecord>& Records()
{
    static const std::vector<ArgumentRecord> records = {
        Make<Create_LinkParms, xdr_Create_LinkParms>(CreateLinkBounds),
        Make<Device_WriteParms, xdr_Device_WriteParms>(WriteBounds),
        Make<Device_ReadParms, xdr_Device_ReadParms>(),
        Make<Device_GenericParms, xdr_Device_GenericParms>(),
        Make<Device_LockParms, xdr_Device_LockParms>(),
        Make<Device_Link, xdr_Device_Link>(),
        Make<Device_EnableSrqParms, xdr_Device_EnableSrqParms>(EnableSrqBounds),
        Make<Device_DocmdParms, xdr_Device_DocmdParms>(DocmdBounds),
        Make<Device_RemoteFunc, xdr_Device_RemoteFunc>(),
    };
    return records;
}

// Decodes a record from the bytes into zeroed storage; the consumed length goes to
// `used`.
bool Decode(const ArgumentRecord& record, const uint8_t* data, std::size_t size, std::vector<char>& storage,
            u_int& used)
{
    storage.assign(record.size, 0);
    XDR xdr;
    xdrmem_create(&xdr, reinterpret_cast<char*>(const_cast<uint8_t*>(data)), static_cast<u_int>(size), XDR_DECODE);
    const bool decoded = record.code(&xdr, storage.data()) != 0;
    used = xdr_getpos(&xdr);
    xdr_destroy(&xdr);
    return decoded;
}

std::vector<uint8_t> Encode(const ArgumentRecord& record, std::vector<char>& storage, std::size_t capacity)
{
    std::vector<uint8_t> bytes(capacity);
    XDR xdr;
    xdrmem_create(&xdr, reinterpret_cast<char*>(bytes.data()), static_cast<u_int>(bytes.size()), XDR_ENCODE);
    Check(record.code(&xdr, storage.data()) != 0, "a decoded record could not be encoded again");
    bytes.resize(xdr_getpos(&xdr));
    xdr_destroy(&xdr);
    return bytes;
}

void Free(const ArgumentRecord& record, std::vector<char>& storage)
{
    xdr_free(record.generic, storage.data());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Ksm7100Fuzz::FuzzSandbox::Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1 || size > (1u << 24))
        return 0;
    const ArgumentRecord& record = Records()[data[0] % Records().size()];
    std::vector<char> storage;
    u_int used = 0;
    if (!Decode(record, data + 1, size - 1, storage, used))
    {
        Free(record, storage);
        return 0;
    }
    Check(used <= size - 1, "a decoding consumed more bytes than it was given");
    Check(!record.withinBounds || record.withinBounds(storage.data()), "a decoded record exceeds its bounds");

    const std::vector<uint8_t> encoded = Encode(record, storage, used + 8);
    Free(record, storage);
    // Only a device name holding a zero byte comes out shorter: it ends there.
    Check(encoded.size() <= used, "the encoded record is longer than the decoded bytes");

    u_int usedAgain = 0;
    Check(Decode(record, encoded.data(), encoded.size(), storage, usedAgain), "an encoded record does not decode");
    const std::vector<uint8_t> again = Encode(record, storage, encoded.size() + 8);
    Free(record, storage);
    Check(usedAgain == encoded.size() && again == encoded, "encoding a decoded record is not canonical");
    return 0;
}
