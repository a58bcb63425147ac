/*
 * Turns a caught exception into a short kind name and an exit request into a process status. The
 * pointer overload rethrows to recover the object, then hands it to the reference overload, which
 * tries one type after another.
 */
#include "base/errors.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <typeinfo>

namespace slv {

std::string type_name(const std::exception& e) {
    if (auto* own = dynamic_cast<const Error*>(&e)) return own->type_name();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
    // The order runs from derived to base: filesystem_error is a system_error, which is itself a
    // runtime_error, so the broad logic_error and runtime_error tests must stay last.
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "OSError";
    if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
    if (dynamic_cast<const std::out_of_range*>(&e)) return "IndexError";
    if (dynamic_cast<const std::range_error*>(&e)) return "ValueError";
    if (dynamic_cast<const std::logic_error*>(&e)) return "LogicError";
    if (dynamic_cast<const std::runtime_error*>(&e)) return "RuntimeError";
    return "Exception";
}

std::string type_name(std::exception_ptr p) {
    try {
        // Rethrowing a null pointer is undefined, so null falls through to "Exception".
        if (p) std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return type_name(e);
    } catch (...) {
    }
    return "Exception";
}

int exit_status(const ExitRequest& r) {
    if (std::holds_alternative<int>(r.value)) return std::get<int>(r.value);
    if (std::holds_alternative<std::string>(r.value)) {
        const auto& t = std::get<std::string>(r.value);
        std::fwrite(t.data(), 1, t.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        return 1;
    }
    return 0;
}

}  // namespace slv
