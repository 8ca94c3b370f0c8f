// The framework's error family. Messages are German and UTF-8; the GUI
// backends convert them for display.
#pragma once

#include <new>
#include <string>
#include <utility>

class Exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    virtual ~Exception() = default;
    virtual const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

class EStreamError : public Exception {
    using Exception::Exception;
};

class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& fileName);
};

class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const std::string& fileName);
};

class EReadError : public EStreamError {
public:
    EReadError();
};

class EWriteError : public EStreamError {
public:
    EWriteError();
};

// The file to be replaced is no longer what was read: another program wrote
// it meanwhile. Nothing was replaced, so its change stays.
class EFChangedError : public EStreamError {
public:
    explicit EFChangedError(const std::string& fileName);
};

class EStringListError : public Exception {
public:
    explicit EStringListError(long long index);
};

// Text of the top-level report: the message, with "." added unless it is
// empty or ends in a character whose code is not above ".".
std::string ExceptionReportText(const Exception& e);

// A file we refuse to process because reading it would silently drop data.
class ENulCharError : public Exception {
public:
    explicit ENulCharError(const std::string& fileName);
};

// An update file with no entries: applying it would empty the data file.
class ENoEntriesError : public Exception {
public:
    explicit ENoEntriesError(const std::string& fileName);
};

// Raised when memory runs out (see Memory.cpp). Made without allocating, and
// a std::bad_alloc too, as the language asks of allocation failures.
class EOutOfMemory : public Exception, public std::bad_alloc {
public:
    EOutOfMemory() noexcept : Exception(std::string()) {}
    const std::string& Message() const noexcept override;
    const char* what() const noexcept override;
};
