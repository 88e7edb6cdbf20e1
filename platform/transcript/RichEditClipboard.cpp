/*
 * Turns ranges of the store into HTML and moves text between the transcript and the system
 * clipboard. SelectionHtml and TranscriptHtml both go through AppendLineHtml, so a copied fragment
 * and a whole document colour and escape a line alike. CopySelection and SetPrimarySelection share
 * PutSelection and differ in the clipboard mode they pass. Pasting runs the other way: the
 * clipboard's text is encoded to bytes, then split into lines.
 */
#include "RichEditClipboard.h"

#include "Ansi.h"
#include "Graphics.h"
#include "RichEditCells.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>

namespace richedit {

namespace {

// One line's bytes [start, end) in a span of its colour. Every character is
// escaped or written as a character reference, so nothing becomes markup.
void AppendLineHtml(QString& html, std::string_view bytes, std::size_t start, std::size_t end,
                    TColor color, const CellText& cells, const std::string& stamp = {}) {
  html += QString::fromLatin1(stamp.data(), static_cast<qsizetype>(stamp.size())); // digits only
  html += QStringLiteral("<span style=\"color:%1\">")
              .arg(graphics::ToQColor(color).name(QColor::HexRgb));
  for (std::size_t i = start; i < end; ++i) {
    std::size_t length = 1;
    if (const char32_t decoded = cells.Decoded(bytes, i, length)) {
      html += QStringLiteral("&#%1;").arg(static_cast<uint>(decoded));
      // The loop's own ++i covers one byte of the sequence, so only the rest is added here: three
      // bytes at i = 4 add 2, and the next pass starts at 7.
      i += length - 1;
      continue;
    }
    // The tests below look at the mapped character, not at the raw byte: one mapped to U+00E9 lies
    // outside 0x20 to 0x7E and goes out as &#233;.
    const QChar c = cells.Copied(static_cast<unsigned char>(bytes[i]));
    if (c == u'<')
      html += QStringLiteral("&lt;");
    else if (c == u'>')
      html += QStringLiteral("&gt;");
    else if (c == u'&')
      html += QStringLiteral("&amp;");
    else if (c == u'"')
      html += QStringLiteral("&quot;");
    else if (c == u'\'')
      html += QStringLiteral("&#39;");
    else if (c == u'\t' || (c.unicode() >= 0x20 && c.unicode() < 0x7F))
      html += c;
    else
      html += QStringLiteral("&#%1;").arg(c.unicode());
  }
  html += QStringLiteral("</span>");
}

} // namespace

QString SelectionHtml(const Store& store, std::int64_t from, std::int64_t to, const CellText& cells,
                      bool times) {
  // The two comments are the markers by which clipboard HTML bounds the part to paste; pre stands
  // inside them so that line breaks and runs of spaces survive.
  QString html = QStringLiteral("<html><body><!--StartFragment--><pre>");
  store.ForEachLineIn(from, to,
                      [&](std::int64_t line, std::string_view bytes, std::size_t start,
                          std::size_t end, bool last) {
                        // A copy that begins inside a line gets no stamp for it, and neither does
                        // a last line of which no byte is taken (end is 0).
                        const bool stamped = times && start == 0 && (!last || end > 0);
                        AppendLineHtml(html, bytes, start, end, store.Color(line), cells,
                                       stamped ? StampOf(store, line) : std::string());
                        if (!last)
                          html += QLatin1Char('\n');
                      });
  html += QStringLiteral("</pre><!--EndFragment--></body></html>");
  return html;
}

void TranscriptHtml(const Store& store, const CellText& cells,
                    const std::function<void(const QString& piece)>& out, bool times) {
  // One call for the head, one for each line and one for the tail, so an empty store still gives a
  // complete document.
  out(QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                     "<title>Transcription</title></head><body><pre>"));
  QString html;
  for (std::int64_t line = 0; line < store.LineCount(); ++line) {
    const std::string_view bytes = store.Bytes(line);
    html.clear();
    AppendLineHtml(html, bytes, 0, bytes.size(), store.Color(line), cells,
                   times ? StampOf(store, line) : std::string());
    if (line + 1 < store.LineCount())
      html += QLatin1Char('\n');
    // The piece is a buffer cleared for the next line: a callback that keeps it must copy it.
    out(html);
  }
  out(QStringLiteral("</pre></body></html>\n"));
}

namespace {

void PutSelection(const EditModel& model, const CellText& cells, bool times,
                  QClipboard::Mode mode) {
  // Returning before setMimeData leaves what the clipboard already holds in place.
  if (!model.HasSelection())
    return;
  auto mime = std::make_unique<QMimeData>();
  mime->setText(
      cells.Text(times ? TextWithTimes(model.TheStore(), model.SelStart(), model.SelEnd(), "\n")
                       : model.SelText()));
  mime->setHtml(SelectionHtml(model.TheStore(), model.SelStart(), model.SelEnd(), cells, times));
  // The clipboard takes ownership of the data, hence release().
  QGuiApplication::clipboard()->setMimeData(mime.release(), mode);
}

} // namespace

void CopySelection(const EditModel& model, const CellText& cells, bool times) {
  PutSelection(model, cells, times, QClipboard::Clipboard);
}

void SetPrimarySelection(const EditModel& model, const CellText& cells, bool times) {
  if (QGuiApplication::clipboard()->supportsSelection())
    PutSelection(model, cells, times, QClipboard::Selection);
}

std::vector<std::string> PastedPieces(TTextEncoding encoding) {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty())
    return {};
  return SplitLines(ansi::FromQString(text, encoding));
}

bool ClipboardHasText() {
  return !QGuiApplication::clipboard()->text().isEmpty();
}

} // namespace richedit
