// Texts of KWP2000 negative-response codes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace karvel {

class TErrorECU {
public:
    // Returns the code's text and records it as the latest one.
    std::string ErrorText(uint8_t code);
    std::string Last() const;
private:
    mutable std::mutex mx_;
    std::string last_;
};
extern TErrorECU ErrorECU;

// Shortcut that goes through the shared ErrorECU, so the text is recorded.
inline std::string ErrorText(uint8_t code) { return ErrorECU.ErrorText(code); }

}  // namespace karvel
