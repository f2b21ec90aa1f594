// The text of the settings and list files.
#include "config/FileText.h"

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

QStringConverter::Encoding Utf16Of(FileEncoding encoding) {
    return encoding == FileEncoding::Utf16LE ? QStringConverter::Utf16LE
                                             : QStringConverter::Utf16BE;
}

} // namespace

FileText DecodeFileText(const std::string& bytes) {
    FileEncoding encoding = FileEncoding::Bytes;
    if (bytes.starts_with("\xFF\xFE"))
        encoding = FileEncoding::Utf16LE;
    else if (bytes.starts_with("\xFE\xFF"))
        encoding = FileEncoding::Utf16BE;
    if (encoding == FileEncoding::Bytes)
        return {bytes, encoding};
    // The decoder drops the byte-order mark; a last odd byte is an invalid character.
    QStringDecoder decoder(Utf16Of(encoding), QStringConverter::Flag::Stateless);
    const QString text =
        decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return {text.toStdString(), encoding};
}

std::string EncodeFileText(const std::string& text, FileEncoding encoding) {
    if (encoding == FileEncoding::Bytes)
        return text;
    QStringEncoder encoder(Utf16Of(encoding), QStringConverter::Flag::WriteBom);
    const QByteArray bytes = encoder(QString::fromStdString(text));
    return bytes.toStdString();
}
