#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

/// Base of every failure the core raises. what() is the message text, shown as is.
class Exception : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// A failed internal consistency check; the text is "message (file, line N)".
class EAssertionFailed : public Exception
{
public:
    using Exception::Exception;
};

/// A checked conversion met an object of another class.
class EInvalidCast : public Exception
{
public:
    using Exception::Exception;
};

/// Text that should have been a number was not.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

/// An operation that only a concrete descendant provides was called on an abstract class.
class EAbstractError : public Exception
{
public:
    using Exception::Exception;
};

/// Memory for a requested size could not be had.
class EOutOfMemory : public Exception
{
public:
    using Exception::Exception;
};

namespace rtl::detail {
/// Raises EAssertionFailed with "message (file, line N)"; file is reduced to its base name.
[[noreturn]] void RaiseAssertion(std::string_view message, std::string_view file, int line);
} // namespace rtl::detail

/// Internal consistency check: when the condition is false, raises EAssertionFailed whose text
/// names the message, this source file and the line. Active in every build type.
#define RTL_ASSERT(condition, message)                                                   \
    do {                                                                                 \
        if (!(condition))                                                                \
            ::rtl::detail::RaiseAssertion((message), __FILE__, __LINE__);                \
    } while (false)
