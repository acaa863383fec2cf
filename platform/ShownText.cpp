/*
 * Tries the bytes as UTF-8 and, on a single bad sequence, rereads the whole input as Latin-1.
 */
#include "platform/ShownText.h"

#include <QByteArrayView>
#include <QStringDecoder>

namespace platform {

QString ShownText(std::string_view bytes) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // Stateless makes a sequence cut short at the end count as an error too.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(view);
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(view);
}

}  // namespace platform
