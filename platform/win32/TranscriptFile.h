#pragma once
// The transcript as HTML (a copy's fragment, a saved document) and saving a
// file whole or not at all. Every character of the HTML is escaped or
// written as a character reference, so server bytes can never become markup.

#include "RichEditStore.h"
#include "Types.h"

#include <functional>
#include <string>
#include <string_view>

namespace transcript {

using Writer = std::function<void(std::string_view bytes)>;

// The HTML fragment (UTF-8) of positions [from, to) of the store.
std::string SelectionHtml(const richedit::Store& store, std::int64_t from, std::int64_t to,
                          TTextEncoding encoding);
// The whole store as a document of its own, handed out a line at a time so
// that a long transcript is never held twice.
void TranscriptHtml(const richedit::Store& store, TTextEncoding encoding, const Writer& out);
// An HTML fragment as the clipboard's "HTML Format" carries it: a header of
// byte offsets before the document.
std::string ClipboardHtml(const std::string& html);

// Writes fileName (UTF-8) through write: into a temporary file beside it,
// moved over it only once every byte is written, so a failed save never
// leaves half a file (and an older file stays as it was). Raises Exception
// with a French message that names the file and the reason.
void SaveWhole(const std::string& fileName, const std::function<void(const Writer&)>& write);

} // namespace transcript
