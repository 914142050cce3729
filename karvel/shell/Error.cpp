/*
 * Maps a one-byte KWP2000 negative-response code to a readable text by a linear search of a
 * constant table. A known code gives "ERROR XX: name" with the code as two upper-case hex digits.
 * Any other code gives a fixed unknown-error text. Each lookup, known or not, is stored under a
 * mutex as the last text, and Last returns a copy of it, so the newest lookup from any thread can
 * be read later.
 */
#include "karvel/shell/Error.h"

#include <cstdio>

namespace karvel {

TErrorECU ErrorECU;

namespace {
struct CodeName {
    uint8_t code;
    const char* name;
};
// Negative-response codes of ISO 14230-3 the units send.
constexpr CodeName kCodes[] = {
    {0x10, "generalReject"},
    {0x11, "serviceNotSupported"},
    {0x12, "subFunctionNotSupported-invalidFormat"},
    {0x21, "busy-repeatRequest"},
    {0x22, "conditionsNotCorrectOrRequestSequenceError"},
    {0x23, "routineNotCompleteOrServiceInProgress"},
    {0x31, "requestOutOfRange"},
    {0x33, "securityAccessDenied-securityAccessRequested"},
    {0x35, "invalidKey"},
    {0x36, "exceedNumberOfAttempts"},
    {0x37, "requiredTimeDelayNotExpired"},
    {0x40, "downloadNotAccepted"},
    {0x41, "improperDownloadType"},
    {0x42, "canNotDownloadToSpecifiedAddress"},
    {0x43, "canNotDownloadNumberOfBytesRequested"},
    {0x50, "uploadNotAccepted"},
    {0x51, "improperUploadType"},
    {0x52, "canNotUploadFromSpecifiedAddress"},
    {0x53, "canNotUploadNumberOfBytesRequested"},
    {0x71, "transferSuspended"},
    {0x72, "transferAborted"},
    {0x74, "illegalAddressInBlockTransfer"},
    {0x75, "illegalByteCountInBlockTransfer"},
    {0x76, "illegalBlockTransferType"},
    {0x77, "blockTransferDataChecksumError"},
    {0x78, "reqCorrectlyRcvd-RspPending"},
    {0x79, "incorrectByteCountDuringBlockTransfer"},
    {0x80, "serviceNotSupportedInActiveDiagnosticSession"},
};
}  // namespace

std::string TErrorECU::ErrorText(uint8_t code) {
    std::string text = "ERROR: неизвестная ошибка";
    for (const auto& c : kCodes) {
        if (c.code == code) {
            // "ERROR XX: " is 10 characters plus the terminator, so 16 bytes always hold it; e.g.
            // 0x35 gives "ERROR 35: invalidKey".
            char head[16];
            std::snprintf(head, sizeof head, "ERROR %02X: ", code);
            text = std::string(head) + c.name;
            break;
        }
    }
    // Only storing last_ needs the lock; the search above reads just the constant table.
    std::lock_guard<std::mutex> g(mx_);
    last_ = text;
    return text;
}

// Returns a copy taken under the lock, so a concurrent ErrorText call never tears the string.
std::string TErrorECU::Last() const {
    std::lock_guard<std::mutex> g(mx_);
    return last_;
}

}  // namespace karvel
