// The Windows transcript as a screen reader reaches it through UI
// Automation: the real TRichEdit in a real window (under Wine, on a virtual
// display of the test's own), asked from outside its code.
//
// What Wine 8.0 carries, and so how each part is checked:
// - CUIAutomation is not registered (CoCreateInstance gives
//   REGDB_E_CLASSNOTREG), so IUIAutomation is out of reach. Where it is
//   there (Windows, a later Wine), the first case reads the document's name
//   through it too.
// - The core's node functions are there: UiaNodeFromHandle sends the window
//   WM_GETOBJECT and UiaGetPropertyValue reaches the element's name and
//   control type, called back on the window's thread; the reader therefore
//   asks from a thread of its own while the window's thread runs its loop,
//   as a screen reader in another process would.
// - The Text pattern is not carried: UiaGetPatternProvider is not
//   implemented (a call ends the process), UIA_IsTextPatternAvailable gives
//   E_NOTIMPL, and no notification event can be raised
//   (UiaRaiseNotificationEvent is absent) nor heard (no client to listen
//   with). So the Text pattern is read through the element the window gave
//   the system for WM_GETOBJECT (uia::ElementOf), by its own interfaces,
//   and what would be raised through the event sink.

#include "Application.h"
#include "Edit.h"
#include "Form.h"
#include "RichEdit.h"
#include "RichEditUia.h"
#include "UiaClient.h"

#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace uia;

// Long enough for any machine: every wait ends as soon as its thing is there.
constexpr auto Patience = 60s;

// A COM reference, released with the object.
template <class T>
class Ref {
public:
  Ref() = default;
  explicit Ref(T* p) : FP(p) {}
  ~Ref() {
    if (FP)
      FP->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* operator->() const { return FP; }
  T* get() const { return FP; }
  T** put() {
    if (FP)
      FP->Release();
    FP = nullptr;
    return &FP;
  }
  explicit operator bool() const { return FP != nullptr; }

private:
  T* FP = nullptr;
};

// Runs the loop of this thread until done says so (or patience runs out).
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + Patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

// Runs read on a thread of its own, as a screen reader, while this one runs
// the window's loop (the system calls the element back on it).
void AsReader(const std::function<void()>& read) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    read();
    ::CoUninitialize();
    done = true;
  });
  const bool finished = PumpUntil([&] { return done.load(); });
  reader.join();
  REQUIRE(finished);
}

std::wstring Text(ITextRangeProvider* range) {
  BSTR text = nullptr;
  REQUIRE(range->GetText(-1, &text) == S_OK);
  std::wstring out(text ? text : L"", text ? ::SysStringLen(text) : 0);
  ::SysFreeString(text);
  return out;
}

// The one range of an array a method gave (which goes), with its reference.
ITextRangeProvider* OnlyRange(SAFEARRAY* ranges) {
  LONG upper = -1;
  ::SafeArrayGetUBound(ranges, 1, &upper);
  CHECK(upper == 0);
  IUnknown* item = nullptr;
  LONG at = 0;
  REQUIRE(::SafeArrayGetElement(ranges, &at, &item) == S_OK);
  ITextRangeProvider* range = nullptr;
  REQUIRE(item->QueryInterface(IID_TextRangeProvider, reinterpret_cast<void**>(&range)) == S_OK);
  item->Release();
  ::SafeArrayDestroy(ranges);
  return range;
}

// The lines that were said, in order, and the moves of the selection told.
std::vector<std::wstring> said;
int selectionMoves = 0;
int textChanges = 0;
void Record(int eventId, const std::wstring& text) {
  if (eventId == NotificationEventId)
    said.push_back(text);
  else if (eventId == TextSelectionChangedEventId)
    ++selectionMoves;
  else if (eventId == TextChangedEventId)
    ++textChanges;
}

// A window as the program makes it: the input line, and the transcript it
// sends typing to, read-only, named.
struct Window {
  static constexpr TColor TypedColor = 0x00800000;

  Window() {
    static int argc = 0;
    static TApplication app(argc, nullptr);
    form.SetBounds(0, 0, 600, 400);
    input = new TEdit(&form);
    input->SetBounds(0, 340, 500, 23);
    input->SetTabOrder(0);
    view = new TRichEdit(&form);
    view->SetBounds(0, 0, 500, 330);
    view->SetTabOrder(1);
    view->SetReadOnly(true);
    view->SetTypingTarget(input);
    view->SetTypedColor(TypedColor);
    view->SetAccessibleName("Transcription de la session");
    form.Show();
  }

  void Add(std::initializer_list<const char*> lines) {
    for (const char* line : lines)
      view->Lines().Add(line);
  }

  // The text pattern of the element the window gives UI Automation.
  ITextProvider* Text() {
    if (!FText) {
      ::SendMessageW(view->Handle(), WM_GETOBJECT, 0, RootObjectId);
      Ref<IRawElementProviderSimple> element(ElementOf(view->Handle()));
      REQUIRE(element);
      Ref<IUnknown> pattern;
      REQUIRE(element->GetPatternProvider(TextPatternId, pattern.put()) == S_OK);
      REQUIRE(pattern);
      REQUIRE(pattern->QueryInterface(IID_TextProvider,
                                      reinterpret_cast<void**>(FText.put())) == S_OK);
    }
    return FText.get();
  }
  ITextRangeProvider* Document() {
    REQUIRE(Text()->get_DocumentRange(FDocument.put()) == S_OK);
    return FDocument.get();
  }

  TForm form;
  TEdit* input = nullptr;
  TRichEdit* view = nullptr;

private:
  Ref<ITextProvider> FText;
  Ref<ITextRangeProvider> FDocument;
};

} // namespace

TEST_CASE("a reader finds the transcript as a named document, and nothing is made before") {
  Window w;
  w.Add({"hello"});
  CHECK(ElementOf(w.view->Handle()) == nullptr); // no client has asked: no element
  const HWND handle = w.view->Handle();
  std::wstring name;
  long controlType = 0;
  bool viaClient = false;
  std::wstring clientName;
  AsReader([&] {
    HMODULE core = ::LoadLibraryW(L"uiautomationcore.dll");
    using NodeFromHandle = HRESULT(WINAPI*)(HWND, void**);
    using GetProperty = HRESULT(WINAPI*)(void*, PROPERTYID, VARIANT*);
    using NodeRelease = BOOL(WINAPI*)(void*);
    const auto nodeFrom = reinterpret_cast<NodeFromHandle>(
        reinterpret_cast<void*>(::GetProcAddress(core, "UiaNodeFromHandle")));
    const auto property = reinterpret_cast<GetProperty>(
        reinterpret_cast<void*>(::GetProcAddress(core, "UiaGetPropertyValue")));
    const auto release = reinterpret_cast<NodeRelease>(
        reinterpret_cast<void*>(::GetProcAddress(core, "UiaNodeRelease")));
    void* node = nullptr;
    if (nodeFrom && property && SUCCEEDED(nodeFrom(handle, &node)) && node) {
      VARIANT v;
      ::VariantInit(&v);
      if (SUCCEEDED(property(node, NamePropertyId, &v)) && v.vt == VT_BSTR)
        name = v.bstrVal;
      ::VariantClear(&v);
      if (SUCCEEDED(property(node, ControlTypePropertyId, &v)) && v.vt == VT_I4)
        controlType = v.lVal;
      ::VariantClear(&v);
      if (release)
        release(node);
    }
    Ref<uiaclient::IUIAutomation> automation;
    if (SUCCEEDED(::CoCreateInstance(uiaclient::CLSID_CUIAutomation, nullptr,
                                     CLSCTX_INPROC_SERVER, uiaclient::IID_IUIAutomation,
                                     reinterpret_cast<void**>(automation.put())))) {
      Ref<uiaclient::IUIAutomationElement> element;
      VARIANT v;
      ::VariantInit(&v);
      if (SUCCEEDED(automation->ElementFromHandle(handle, element.put())) && element &&
          SUCCEEDED(element->GetCurrentPropertyValue(NamePropertyId, &v)) && v.vt == VT_BSTR) {
        viaClient = true;
        clientName = v.bstrVal;
      }
      ::VariantClear(&v);
    }
  });
  CHECK(name == L"Transcription de la session");
  CHECK(controlType == DocumentControlTypeId);
  if (viaClient)
    CHECK(clientName == L"Transcription de la session");
  else
    MESSAGE("no IUIAutomation here: the name was read through the core's nodes only");

  VARIANT readOnly;
  Ref<ITextRangeProvider> all(nullptr);
  REQUIRE(w.Text()->get_DocumentRange(all.put()) == S_OK);
  REQUIRE(all->GetAttributeValue(IsReadOnlyAttributeId, &readOnly) == S_OK);
  CHECK(readOnly.vt == VT_BOOL);
  CHECK(readOnly.boolVal == VARIANT_TRUE);
}

TEST_CASE("the text as shown: the view's encoding, control bytes as their pictures") {
  const struct {
    const char* name;
    TTextEncoding encoding;
    std::vector<std::string> lines;
    std::wstring text;
  } cases[] = {
      {"Windows-1252", teWindows1252, {"caf\xE9", "\x80 5"}, L"caf\u00e9\r\n\u20ac 5"},
      {"UTF-8", teUtf8, {"caf\xC3\xA9 \xE2\x82\xAC"}, L"caf\u00e9 \u20ac"},
      {"UTF-8 with a stray byte", teUtf8, {"a\xE9z", "\xC3"}, L"a\u00e9z\r\n\u00c3"},
      {"control bytes", teWindows1252, {std::string("a\x01\x7F\tb\0c", 7)},
       L"a\u2401\u2421\tb\u2400c"},
      {"empty lines", teWindows1252, {"", "x", ""}, L"\r\nx\r\n"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.name);
    Window w;
    w.view->SetEncoding(c.encoding);
    for (const std::string& line : c.lines)
      w.view->Lines().Add(line);
    CHECK(Text(w.Document()) == c.text);
    BSTR head = nullptr;
    REQUIRE(w.Document()->GetText(2, &head) == S_OK);
    CHECK(std::wstring(head, ::SysStringLen(head)) == c.text.substr(0, 2));
    ::SysFreeString(head);
  }
}

TEST_CASE("moving by units: characters, the view's words, rows as shown, stored lines") {
  Window w;
  // Rows of 8 cells, whatever the font: "hello world" shows as two rows.
  w.view->SetWidth(w.view->WidthForColumns(8));
  w.Add({"hello world", "x_1 2"});
  std::vector<std::wstring> characters;
  for (const wchar_t c : std::wstring(L"hello world"))
    characters.emplace_back(1, c);
  characters.emplace_back(L"\r\n");
  for (const wchar_t c : std::wstring(L"x_1 2"))
    characters.emplace_back(1, c);
  const struct {
    const char* name;
    TextUnit unit;
    std::vector<std::wstring> pieces; // from the start, one Move at a time
  } cases[] = {
      {"character", TextUnit_Character, characters},
      {"word", TextUnit_Word, {L"hello", L" ", L"world", L"\r\n", L"x_1", L" ", L"2"}},
      {"row as shown", TextUnit_Line, {L"hello ", L"world\r\n", L"x_1 2"}},
      {"stored line", TextUnit_Paragraph, {L"hello world\r\n", L"x_1 2"}},
      {"document", TextUnit_Document, {L"hello world\r\nx_1 2"}},
  };
  for (const auto& c : cases) {
    CAPTURE(c.name);
    Ref<ITextRangeProvider> range;
    REQUIRE(w.Document()->Clone(range.put()) == S_OK);
    int moved = 0;
    REQUIRE(range->MoveEndpointByRange(TextPatternRangeEndpoint_End, range.get(),
                                       TextPatternRangeEndpoint_Start) == S_OK);
    REQUIRE(range->ExpandToEnclosingUnit(c.unit) == S_OK);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      CHECK(Text(range.get()) == c.pieces[i]);
      REQUIRE(range->Move(c.unit, 1, &moved) == S_OK);
      CHECK(moved == (i + 1 < c.pieces.size() ? 1 : 0)); // no unit after the last
    }
    // Back to the start, as far as there is to go.
    REQUIRE(range->Move(c.unit, -100, &moved) == S_OK);
    CHECK(moved == -static_cast<int>(c.pieces.size() - 1));
    CHECK(Text(range.get()) == c.pieces.front());
  }

  // An end moved by units, then the two ranges compared.
  Ref<ITextRangeProvider> word;
  REQUIRE(w.Document()->Clone(word.put()) == S_OK);
  int moved = 0;
  REQUIRE(word->MoveEndpointByUnit(TextPatternRangeEndpoint_End, TextUnit_Word, -3, &moved) ==
          S_OK);
  CHECK(moved == -3);
  CHECK(Text(word.get()) == L"hello world\r\n");
  int order = 0;
  REQUIRE(word->CompareEndpoints(TextPatternRangeEndpoint_End, w.Document(),
                                 TextPatternRangeEndpoint_End, &order) == S_OK);
  CHECK(order < 0);
  BOOL same = TRUE;
  REQUIRE(word->Compare(w.Document(), &same) == S_OK);
  CHECK(!same);
}

TEST_CASE("the selection: the view's, and the one a reader sets") {
  Window w;
  w.Add({"alpha beta", "gamma"});
  w.view->SetSelStart(6);
  w.view->SetSelLength(4);
  SAFEARRAY* ranges = nullptr;
  REQUIRE(w.Text()->GetSelection(&ranges) == S_OK);
  Ref<ITextRangeProvider> selection(OnlyRange(ranges));
  CHECK(Text(selection.get()) == L"beta");

  // A reader selects the second line; the view shows it selected.
  REQUIRE(selection->Move(TextUnit_Paragraph, 1, nullptr) == E_POINTER);
  int moved = 0;
  REQUIRE(selection->Move(TextUnit_Paragraph, 1, &moved) == S_OK);
  REQUIRE(selection->Select() == S_OK);
  CHECK(w.view->SelStart() == 11);
  CHECK(w.view->SelLength() == 5);
  CHECK(w.view->SelText() == "gamma");
}

TEST_CASE("a range is positions: kept across appends, clamped by a Clear, dead with the view") {
  Ref<ITextRangeProvider> kept;
  Ref<ITextProvider> text;
  {
    Window w;
    w.Add({"first"});
    REQUIRE(w.Document()->Clone(kept.put()) == S_OK);
    w.Add({"second", "third"});
    CHECK(Text(kept.get()) == L"first");
    CHECK(Text(w.Document()) == L"first\r\nsecond\r\nthird");

    // FindText through the shared search, inside the range only.
    Ref<ITextRangeProvider> found;
    BSTR wanted = ::SysAllocString(L"IR");
    REQUIRE(w.Document()->FindText(wanted, TRUE, TRUE, found.put()) == S_OK);
    REQUIRE(found);
    Ref<ITextRangeProvider> line;
    REQUIRE(found->Clone(line.put()) == S_OK);
    REQUIRE(line->ExpandToEnclosingUnit(TextUnit_Paragraph) == S_OK);
    CHECK(Text(line.get()) == L"third"); // the last match, backwards
    REQUIRE(w.Document()->FindText(wanted, FALSE, FALSE, found.put()) == S_OK);
    CHECK(!found); // case matters unless ignored
    ::SysFreeString(wanted);

    w.view->Clear();
    CHECK(Text(kept.get()).empty());
    w.Add({"after"});
    CHECK(Text(w.Document()) == L"after");
    text.put();
    REQUIRE(w.Text()->QueryInterface(IID_TextProvider, reinterpret_cast<void**>(text.put())) ==
            S_OK);
  }
  BSTR gone = nullptr;
  CHECK(kept->GetText(-1, &gone) == static_cast<HRESULT>(0x80040201));
  Ref<ITextRangeProvider> none;
  CHECK(text->get_DocumentRange(none.put()) == static_cast<HRESULT>(0x80040201));
}

TEST_CASE("each line's colour as its foreground attribute") {
  Window w;
  w.view->SelAttributes().SetColor(0x000000FF);
  w.Add({"red"});
  w.view->SelAttributes().SetColor(0x00008000);
  w.Add({"green"});
  Ref<ITextRangeProvider> line;
  REQUIRE(w.Document()->Clone(line.put()) == S_OK);
  REQUIRE(line->ExpandToEnclosingUnit(TextUnit_Paragraph) == S_OK);
  VARIANT v;
  REQUIRE(line->GetAttributeValue(ForegroundColorAttributeId, &v) == S_OK);
  CHECK(v.vt == VT_I4);
  CHECK(v.lVal == 0x000000FF);
  int moved = 0;
  REQUIRE(line->Move(TextUnit_Paragraph, 1, &moved) == S_OK);
  REQUIRE(line->GetAttributeValue(ForegroundColorAttributeId, &v) == S_OK);
  CHECK(v.vt == VT_I4);
  CHECK(v.lVal == 0x00008000);
  // Both lines: mixed; an attribute the view has none of: not supported.
  // Each is one of the system's reserved objects.
  VARIANT mixed;
  REQUIRE(w.Document()->GetAttributeValue(ForegroundColorAttributeId, &mixed) == S_OK);
  CHECK(mixed.vt == VT_UNKNOWN);
  VARIANT other;
  REQUIRE(w.Document()->GetAttributeValue(40001 /* font name */, &other) == S_OK);
  CHECK(other.vt == VT_UNKNOWN);
  CHECK(mixed.punkVal != other.punkVal);
  ::VariantClear(&mixed);
  ::VariantClear(&other);
}

TEST_CASE("where the text is on screen: rectangles, the range at a point, scrolling") {
  Window w;
  for (int i = 0; i < 200; ++i)
    w.view->Lines().Add("line " + std::to_string(i));
  // The rows on screen, from the top one.
  const auto visible = [&w] {
    SAFEARRAY* ranges = nullptr;
    REQUIRE(w.Text()->GetVisibleRanges(&ranges) == S_OK);
    Ref<ITextRangeProvider> shown(OnlyRange(ranges));
    return Text(shown.get());
  };
  CHECK(visible().rfind(L"line 0\r\nline 1\r\n", 0) == 0);

  // Line 5 brought to the top; its sixth character's rectangle leads back to it.
  Ref<ITextRangeProvider> line;
  REQUIRE(w.Document()->Clone(line.put()) == S_OK);
  int moved = 0;
  REQUIRE(line->MoveEndpointByRange(TextPatternRangeEndpoint_End, line.get(),
                                    TextPatternRangeEndpoint_Start) == S_OK);
  REQUIRE(line->Move(TextUnit_Paragraph, 5, &moved) == S_OK);
  REQUIRE(line->ScrollIntoView(TRUE) == S_OK);
  CHECK(w.view->Perform(EM_GETFIRSTVISIBLELINE, 0, 0) == 5);
  CHECK(visible().rfind(L"line 5\r\nline 6\r\n", 0) == 0);
  REQUIRE(line->Move(TextUnit_Character, 5, &moved) == S_OK);
  REQUIRE(line->ExpandToEnclosingUnit(TextUnit_Character) == S_OK);
  CHECK(Text(line.get()) == L"5");
  SAFEARRAY* rects = nullptr;
  REQUIRE(line->GetBoundingRectangles(&rects) == S_OK);
  LONG upper = -1;
  ::SafeArrayGetUBound(rects, 1, &upper);
  REQUIRE(upper == 3); // one rectangle: left, top, width, height
  double r[4];
  for (LONG i = 0; i < 4; ++i)
    ::SafeArrayGetElement(rects, &i, &r[i]);
  ::SafeArrayDestroy(rects);
  CHECK(r[2] > 0);
  CHECK(r[3] > 0);
  Ref<ITextRangeProvider> hit;
  REQUIRE(w.Text()->RangeFromPoint({r[0] + r[2] / 4, r[1] + r[3] / 2}, hit.put()) == S_OK);
  REQUIRE(hit->ExpandToEnclosingUnit(TextUnit_Character) == S_OK);
  BOOL same = FALSE;
  REQUIRE(hit->Compare(line.get(), &same) == S_OK);
  CHECK(same);
}

TEST_CASE("new lines said while the input line has the focus: a burst's newest three, no echo") {
  said.clear();
  selectionMoves = 0;
  textChanges = 0;
  SetEventSink(&Record);
  {
    Window w;
    w.Text(); // a client has asked
    w.input->SetFocus();
    REQUIRE(PumpUntil([&] { return w.input->Focused(); }));
    w.Add({"one", "two", "three", "four"});
    w.view->SelAttributes().SetColor(Window::TypedColor);
    w.Add({"typed"}); // read as it was typed: not again
    w.view->SelAttributes().SetColor(clWindowText);
    w.view->Lines().Add(std::string("five\x07", 5));
    REQUIRE(PumpUntil([&] { return !said.empty(); }));
    CHECK(said.front() == L"three\nfour\nfive\u2407");

    // With the focus in the transcript itself the reader follows the text:
    // nothing is said, the text is told as changed, once for a burst; back
    // in the input line, the next line is said.
    CHECK(textChanges == 0);
    w.view->SetFocus();
    REQUIRE(PumpUntil([&] { return w.view->Focused(); }));
    w.Add({"unsaid", "nor this"});
    REQUIRE(PumpUntil([&] { return textChanges > 0; }));
    CHECK(textChanges == 1);
    CHECK(said.size() == 1);
    w.input->SetFocus();
    REQUIRE(PumpUntil([&] { return w.input->Focused(); }));
    w.Add({"six"});
    REQUIRE(PumpUntil([&] { return said.size() == 2; }));
    CHECK(said.back() == L"six");

    // The caret moved by the writer while one types is no news; moved in
    // the focused transcript it is, once however often it moved in a turn.
    w.view->SetSelStart(2);
    w.view->SetFocus();
    REQUIRE(PumpUntil([&] { return w.view->Focused(); }));
    w.view->SetSelStart(3);
    w.view->SetSelLength(2);
    w.view->SetSelStart(4);
    REQUIRE(PumpUntil([&] { return selectionMoves > 0; }));
    CHECK(selectionMoves == 1);
  }
  SetEventSink(nullptr);
}
