/*
 * Turns stored lines into HTML for the clipboard or for a document, and saves a file so that its
 * name never points to a partial one. Both HTML forms build each line with the same function,
 * which writes nothing but ASCII. The whole document is handed piece by piece to a Writer, the
 * same kind of function that SaveWhole gives its caller, so the one can feed the other.
 */
#include "Win.h"

#include "Ansi.h"
#include "Gdi.h"
#include "TranscriptFile.h"
#include "Utf8.h"

#include <cstdio>

namespace transcript {
namespace {

// Seven characters and the closing null fill the buffer exactly; pure red gives "#ff0000".
std::string ColorName(TColor color) {
  const COLORREF c = graphics::ToColorRef(color);
  char name[8];
  std::snprintf(name, sizeof name, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
  return name;
}

// One line's bytes [start, end) in a span of its colour.
void AppendLineHtml(std::string& html, std::string_view bytes, std::size_t start,
                    std::size_t end, TColor color, TTextEncoding encoding) {
  html += "<span style=\"color:" + ColorName(color) + "\">";
  for (std::size_t i = start; i < end;) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    char32_t code = 0;
    // Bytes below 0x80 stand for themselves in both encodings, so only higher ones are tried as
    // UTF-8. C3 A9 becomes "&#233;"; a byte that starts no valid sequence has length 0 and falls
    // through to the single-byte reading.
    if (encoding == teUtf8 && b >= 0x80) {
      const auto c = richedit::DecodeUtf8(bytes, i);
      if (c.length > 0) {
        // HTML reads references 128 to 159 as Windows-1252 characters, so "&#128;" would show a
        // euro sign. The replacement character stands in for these control codes.
        code = c.code >= 0x80 && c.code < 0xA0 ? 0xFFFD : c.code;
        html += "&#" + std::to_string(static_cast<unsigned>(code)) + ";";
        i += c.length;
        continue;
      }
    }
    // From here on exactly one byte is used up. An escape byte, 0x1B, becomes 0x241B and is
    // written "&#9243;".
    ++i;
    // A control byte is its picture, as shown; a tab stays a tab.
    code = (b < 32 && b != '\t') ? 0x2400 + b : b == 127 ? 0x2421 : ansi::ToChar(b);
    switch (code) {
    case '<':
      html += "&lt;";
      break;
    case '>':
      html += "&gt;";
      break;
    case '&':
      html += "&amp;";
      break;
    case '"':
      html += "&quot;";
      break;
    case '\'':
      html += "&#39;";
      break;
    default:
      // Everything outside printable ASCII goes out as a number, so the result reads the same
      // whatever character set is assumed.
      if (code == '\t' || (code >= 0x20 && code < 0x7F))
        html += static_cast<char>(code);
      else
        html += "&#" + std::to_string(static_cast<unsigned>(code)) + ";";
    }
  }
  html += "</span>";
}

std::wstring Quoted(const std::wstring& path) {
  return L"\u00ab " + path + L" \u00bb";
}

std::wstring Reason(DWORD error) {
  switch (error) {
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_NAME:
    return L"le dossier n'existe pas";
  case ERROR_ACCESS_DENIED:
    return L"vous n'avez pas le droit d'\u00e9crire ici";
  case ERROR_WRITE_PROTECT:
    return L"le fichier est prot\u00e9g\u00e9 en \u00e9criture";
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return L"le disque est plein";
  default:
    return L"erreur d'\u00e9criture (n\u00b0" + std::to_wstring(error) + L")";
  }
}

// The caller reads the error code before it cleans up, because closing or deleting a file may
// change the system's last error.
[[noreturn]] void Fail(const std::wstring& target, DWORD error) {
  throw Exception(ansi::FromWide(L"Impossible d'enregistrer " + Quoted(target) + L" : " +
                                 Reason(error) + L"."));
}

} // namespace

std::string SelectionHtml(const richedit::Store& store, std::int64_t from, std::int64_t to,
                          TTextEncoding encoding) {
  std::string html = "<html><body><!--StartFragment--><pre>";
  // An empty or reversed range gives a fragment with nothing between its markers.
  if (store.LineCount() > 0 && from < to) {
    const auto a = store.LocatePos(from);
    const auto b = store.LocatePos(to);
    for (std::int64_t line = a.line; line <= b.line; ++line) {
      const std::string_view bytes = store.Bytes(line);
      // Only the first and last lines are cut. With lines "abc" and "def", positions 1 to 5 give
      // "bc", a line break and "d"; within a single line both cuts apply.
      const std::size_t start = line == a.line ? static_cast<std::size_t>(a.col) : 0;
      const std::size_t end = line == b.line ? static_cast<std::size_t>(b.col) : bytes.size();
      AppendLineHtml(html, bytes, start, end, store.Color(line), encoding);
      if (line < b.line)
        html += '\n';
    }
  }
  html += "</pre><!--EndFragment--></body></html>";
  return html;
}

void TranscriptHtml(const richedit::Store& store, TTextEncoding encoding, const Writer& out) {
  out("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
      "<title>Transcription</title></head><body><pre>");
  // One buffer serves all the lines, emptied before each, so memory follows the longest line and
  // not the transcript.
  std::string html;
  for (std::int64_t line = 0; line < store.LineCount(); ++line) {
    const std::string_view bytes = store.Bytes(line);
    html.clear();
    AppendLineHtml(html, bytes, 0, bytes.size(), store.Color(line), encoding);
    // The break goes between lines, so none follows the last.
    if (line + 1 < store.LineCount())
      html += '\n';
    out(html);
  }
  out("</pre></body></html>\n");
}

std::string ClipboardHtml(const std::string& html) {
  // The offsets count bytes from the start of the header, which has a fixed
  // length with ten digits each.
  const char* const format = "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\n"
                             "StartFragment:%010zu\r\nEndFragment:%010zu\r\n";
  char header[160];
  // A first pass with zeros measures the header, 105 bytes; the second has the same length because
  // each offset takes ten digits.
  const int length = std::snprintf(header, sizeof header, format, std::size_t{0}, std::size_t{0},
                                   std::size_t{0}, std::size_t{0});
  const std::size_t start = static_cast<std::size_t>(length);
  // The fragment starts after its marker, which is 20 characters long. For SelectionHtml's text
  // the marker is at 12, so the offset is 105 + 12 + 20 = 137. Both markers must be present in
  // html.
  const std::size_t fragmentStart = start + html.find("<!--StartFragment-->") + 20;
  const std::size_t fragmentEnd = start + html.find("<!--EndFragment-->");
  std::snprintf(header, sizeof header, format, start, start + html.size(), fragmentStart,
                fragmentEnd);
  return header + html;
}

void SaveWhole(const std::string& fileName, const std::function<void(const Writer&)>& write) {
  const std::wstring target = ansi::ToWide(fileName, teUtf8);
  std::wstring folder = target;
  const auto slash = folder.find_last_of(L"\\/");
  // The separator is kept, so "C:\a.txt" gives the root "C:\" and not "C:". A bare name uses the
  // current folder.
  folder = slash == std::wstring::npos ? L"." : folder.substr(0, slash + 1);
  // With 0 as its number, GetTempFileNameW also creates the file, so each failure from here on has
  // to delete it. Being in the target's folder, it can be renamed instead of copied.
  wchar_t temporary[MAX_PATH + 1] = {};
  if (!::GetTempFileNameW(folder.c_str(), L"lan", 0, temporary))
    Fail(target, ::GetLastError());
  HANDLE file = ::CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary);
    Fail(target, error);
  }
  DWORD error = 0;
  // After a failure the writer ignores further bytes, so write can run to its end without
  // checking; the error is raised afterwards.
  const Writer writer = [&file, &error](std::string_view bytes) {
    while (!error && !bytes.empty()) {
      DWORD wrote = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      // A write of nothing counts as a failure, or the loop would never end.
      if (!::WriteFile(file, bytes.data(), chunk, &wrote, nullptr) || wrote == 0) {
        error = ::GetLastError();
        if (error == 0)
          error = ERROR_WRITE_FAULT;
        return;
      }
      bytes.remove_prefix(wrote);
    }
  };
  try {
    write(writer);
  } catch (...) {
    ::CloseHandle(file);
    ::DeleteFileW(temporary);
    // The caller's own exception goes on unchanged, with the temporary file gone and the target
    // untouched.
    throw;
  }
  // The bytes reach the disk before the file takes the target's name. The handle is closed before
  // the move because the file was opened without sharing.
  if (!error && !::FlushFileBuffers(file))
    error = ::GetLastError();
  ::CloseHandle(file);
  if (!error &&
      !::MoveFileExW(temporary, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = ::GetLastError();
  if (error) {
    ::DeleteFileW(temporary);
    Fail(target, error);
  }
}

} // namespace transcript
