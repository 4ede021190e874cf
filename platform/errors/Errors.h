#pragma once

#include <QString>
#include <stdexcept>

namespace qelm {

// Base of the errors the system raises. Keeps the message as QString so Japanese text
// reaches message boxes and remote callers unchanged.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// A file could not be created, opened, read or written.
class IoError : public Error {
public:
    using Error::Error;
};

// A text could not be read as the value it should hold (a date-time, an integer).
class ConversionError : public Error {
public:
    using Error::Error;
};

// A request refused as given (a parameter too long or malformed): nothing of it was done.
// The HTTP service answers it 400.
class InvalidRequest : public Error {
public:
    using Error::Error;
};

// The shared store (a database) cannot be reached now: the call was not carried out, or its
// answer was lost with the connection. The HTTP service answers it 503; a later call may
// succeed.
class StoreUnavailable : public Error {
public:
    using Error::Error;
};

// The text of any exception, for messages and warnings.
inline QString reasonOf(const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    return error ? error->message() : QString::fromLocal8Bit(e.what());
}

} // namespace qelm
