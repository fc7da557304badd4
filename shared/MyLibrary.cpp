#include "shared/MyLibrary.h"

#include "platform/journal/EventLog.h"

namespace zub {

std::string BoolToYN(bool Value, bool DashForFalse) {
    if (Value) {
        return "Y";
    }
    return DashForFalse ? "-" : "N";
}

bool WriteEventLog(uint16_t EventType, uint16_t Category, uint32_t EventID,
                   const std::string& Source, const std::string& Message) {
    try {
        return journal::CurrentEventLog().Report({EventType, Category, EventID, Source, Message});
    } catch (...) {
        return false;
    }
}

}  // namespace zub
