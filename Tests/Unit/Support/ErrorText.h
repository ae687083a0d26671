#pragma once
// The user-facing text of the error a call throws, or "(no error)".
#include <functional>
#include <string>

#include "Platform/Utility/Error.h"

namespace dovremark::test {

inline std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.description();
    }
    return "(no error)";
}

} // namespace dovremark::test
