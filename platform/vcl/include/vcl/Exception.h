#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(const QString& message);

    const QString& Message() const noexcept { return message_; }
    const char* what() const noexcept override;

private:
    QString message_;
    QByteArray utf8_;
};

// The message of an Exception, else what() read as UTF-8.
QString ExceptionMessage(const std::exception& error);

class EConvertError : public Exception {
public:
    using Exception::Exception;
};
