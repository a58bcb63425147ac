#pragma once
// Error kinds shared by every subsystem.
#include <exception>
#include <stdexcept>
#include <string>
#include <variant>

namespace slv {

// Where a call was made: std::source_location's interface, built on the
// builtins that GCC and Clang share (Clang 14, which builds the fuzz
// targets, cannot compile libstdc++'s <source_location>).
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) noexcept {
        return SourceLocation(file, line, function);
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    constexpr SourceLocation(const char* file, unsigned line, const char* function) noexcept
        : file_(file), line_(line), function_(function) {}
    const char* file_;
    unsigned line_;
    const char* function_;
};

// Base of the system's own errors. Every kind has a short, stable type name
// that the self-check and the support packs print.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* type_name() const noexcept { return "Error"; }
};

// A complete Russian sentence meant for the user, shown unchanged.
class UserError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "UserError"; }
};

// A component of the program (a library, a module) that cannot be loaded.
// It keeps the place where it was raised, since support records name it.
class ComponentError : public UserError {
public:
    explicit ComponentError(const std::string& what, SourceLocation where = SourceLocation::current())
        : UserError(what), where(where) {}
    const char* type_name() const noexcept override { return "ImportError"; }
    SourceLocation where;
};

// Ends the process: nothing (status 0), an integer (that status) or a text
// (status 1 after the text on standard error). Deliberately not a
// std::exception, so ordinary error handlers never swallow it.
struct ExitRequest {
    std::variant<std::monostate, int, std::string> value;
    ExitRequest() = default;
    explicit ExitRequest(int status) : value(status) {}
    explicit ExitRequest(std::string text) : value(std::move(text)) {}
};

// Short stable name of an error's kind ("UserError", "OSError", "MemoryError", ...).
std::string type_name(const std::exception& e);
std::string type_name(std::exception_ptr e);

// Status the program ends with for an exit request; writes its text, if any,
// and a line end to standard error.
int exit_status(const ExitRequest& r);

}  // namespace slv
