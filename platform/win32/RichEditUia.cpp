#include "RichEditUia.h"

#include "Ansi.h"
#include "Gdi.h"
#include "ShownText.h"
#include "TextFind.h"
#include "TextUnits.h"
#include "UiaTypes.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>
#include <vector>

// COM objects are released, never deleted through an interface.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace uia {

namespace {

EventSink eventSink = nullptr;
// The window property that holds the element given for a window.
constexpr wchar_t ElementProperty[] = L"LantrelUiaElement";

template <class F>
void Load(HMODULE module, const char* name, F& function) {
  function = module ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
                    : nullptr;
}

int Sign(std::int64_t v) {
  return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// The most characters a string of the system's holds (its length is kept
// in bytes, in 32 bits).
constexpr std::size_t MaxBstrLength = 0x7FFFFFFE / sizeof(wchar_t);

BSTR ToBstr(const std::wstring& text) {
  return ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// A SAFEARRAY of interface pointers, each passed in with its reference.
SAFEARRAY* UnknownArray(const std::vector<IUnknown*>& items) {
  SAFEARRAY* array = ::SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(items.size()));
  if (!array)
    return nullptr;
  for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
    ::SafeArrayPutElement(array, &i, items[static_cast<std::size_t>(i)]);
    items[static_cast<std::size_t>(i)]->Release(); // the array took its own
  }
  return array;
}

class TextRange;

} // namespace

// The reference count of a COM object of the interfaces given; it goes with
// its last reference.
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --FRefs;
    if (left == 0)
      delete this;
    return left;
  }

protected:
  virtual ~ComObject() = default;

private:
  std::atomic<ULONG> FRefs{1};
};

// The transcript's element and its Text pattern. It lives as long as a
// client holds it; FView is cleared when the view goes.
class Provider final : public ComObject<IRawElementProviderSimple, ITextProvider> {
public:
  explicit Provider(ViewAccess& view) : FView(&view) {}

  ViewAccess* View() const { return FView; }
  void Detach() { FView = nullptr; }

  // IUnknown -----------------------------------------------------------
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object)
      return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IRawElementProviderSimple))
      *object = static_cast<IRawElementProviderSimple*>(this);
    else if (IsEqualIID(riid, IID_TextProvider))
      *object = static_cast<ITextProvider*>(this);
    else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  // IRawElementProviderSimple ---------------------------------------------
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
    if (!options)
      return E_POINTER;
    *options = static_cast<ProviderOptions>(ProviderOptionsServerSide |
                                            ProviderOptionsUseComThreading);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** provider) override {
    if (const HRESULT hr = Begin(provider); hr != S_OK)
      return hr;
    if (pattern == TextPatternId) {
      *provider = static_cast<ITextProvider*>(this);
      AddRef();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* value) override {
    if (!value)
      return E_POINTER;
    ::VariantInit(value);
    if (!FView)
      return ElementNotAvailable;
    switch (property) {
    case ControlTypePropertyId:
      value->vt = VT_I4;
      value->lVal = DocumentControlTypeId;
      break;
    case NamePropertyId:
      // None given: the system's own for the window.
      if (const std::wstring name = FView->Name(); !name.empty()) {
        value->vt = VT_BSTR;
        value->bstrVal = ToBstr(name);
      }
      break;
    case AutomationIdPropertyId:
      value->vt = VT_BSTR;
      value->bstrVal = ::SysAllocString(L"Transcript");
      break;
    case IsKeyboardFocusablePropertyId:
    case IsTextPatternAvailablePropertyId:
      value->vt = VT_BOOL;
      value->boolVal = VARIANT_TRUE;
      break;
    case HasKeyboardFocusPropertyId:
      value->vt = VT_BOOL;
      value->boolVal = ::GetFocus() == FView->Window() ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    default:
      break;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_HostRawElementProvider(IRawElementProviderSimple** host) override {
    if (const HRESULT hr = Begin(host); hr != S_OK)
      return hr;
    const auto from = Core().HostProviderFromHwnd;
    return from ? from(FView->Window(), host) : S_OK;
  }

  // ITextProvider ----------------------------------------------------------
  HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** ranges) override;
  HRESULT STDMETHODCALLTYPE GetVisibleRanges(SAFEARRAY** ranges) override;
  HRESULT STDMETHODCALLTYPE RangeFromChild(IRawElementProviderSimple*,
                                           ITextRangeProvider** range) override {
    if (!range)
      return E_POINTER;
    *range = nullptr;
    return FView ? E_INVALIDARG : ElementNotAvailable; // the text has no children
  }
  HRESULT STDMETHODCALLTYPE RangeFromPoint(Point point, ITextRangeProvider** range) override;
  HRESULT STDMETHODCALLTYPE get_DocumentRange(ITextRangeProvider** range) override;
  HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(SupportedTextSelection* kind) override {
    if (!kind)
      return E_POINTER;
    *kind = SupportedTextSelection_Single;
    return FView ? S_OK : ElementNotAvailable;
  }

  // A new range over [from, to), in out.
  HRESULT MakeRange(std::int64_t from, std::int64_t to, ITextRangeProvider** out);

private:
  ~Provider() override = default;

  template <class T>
  HRESULT Begin(T** out) const {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    return FView ? S_OK : ElementNotAvailable;
  }

  ViewAccess* FView;
};

namespace {

// Asked of a range to learn whether it is one of these, and which.
// {6F1D5A0C-3B7E-4C52-9E8A-2D4B71C0A913}
constexpr GUID IID_OwnRange = {
    0x6f1d5a0c, 0x3b7e, 0x4c52, {0x9e, 0x8a, 0x2d, 0x4b, 0x71, 0xc0, 0xa9, 0x13}};

// A stretch of the transcript: two positions of the store.
class TextRange final : public ComObject<ITextRangeProvider> {
public:
  TextRange(Provider* provider, std::int64_t from, std::int64_t to)
      : FProvider(provider), FFrom(from), FTo(to) {
    FProvider->AddRef();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object)
      return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_TextRangeProvider) ||
        IsEqualIID(riid, IID_OwnRange)) {
      *object = static_cast<ITextRangeProvider*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE Clone(ITextRangeProvider** clone) override {
    if (!clone)
      return E_POINTER;
    *clone = nullptr;
    return Live() ? FProvider->MakeRange(FFrom, FTo, clone) : ElementNotAvailable;
  }

  HRESULT STDMETHODCALLTYPE Compare(ITextRangeProvider* range, BOOL* same) override {
    if (!same)
      return E_POINTER;
    *same = FALSE;
    const TextRange* other = nullptr;
    const HRESULT hr = WithOther(range, other);
    if (hr == S_OK)
      *same = FFrom == other->FFrom && FTo == other->FTo;
    return hr;
  }

  HRESULT STDMETHODCALLTYPE CompareEndpoints(TextPatternRangeEndpoint endpoint,
                                             ITextRangeProvider* target,
                                             TextPatternRangeEndpoint targetEndpoint,
                                             int* compared) override {
    if (!compared)
      return E_POINTER;
    *compared = 0;
    const TextRange* other = nullptr;
    const HRESULT hr = WithOther(target, other);
    if (hr == S_OK)
      *compared = Sign(End(endpoint) - other->End(targetEndpoint));
    return hr;
  }

  HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(TextUnit unit) override {
    if (!Live())
      return ElementNotAvailable;
    const richedit::Range r = Unit(unit, FFrom);
    FFrom = r.from;
    FTo = r.to;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE FindAttribute(TEXTATTRIBUTEID, VARIANT, BOOL,
                                          ITextRangeProvider** found) override {
    if (!found)
      return E_POINTER;
    *found = nullptr;
    return Live() ? S_OK : ElementNotAvailable;
  }

  // The shared search, line by line: a match never spans a line break.
  HRESULT STDMETHODCALLTYPE FindText(BSTR text, BOOL backward, BOOL ignoreCase,
                                     ITextRangeProvider** found) override {
    if (const HRESULT hr = Begin(found); hr != S_OK)
      return hr;
    const std::wstring_view wanted(text ? text : L"", text ? ::SysStringLen(text) : 0);
    if (wanted.empty() || wanted.find_first_of(L"\r\n") != std::wstring_view::npos)
      return S_OK;
    ViewAccess& view = *FProvider->View();
    const richedit::FindPattern pattern{
        ansi::FromWide(wanted, view.Encoding()), !ignoreCase,
        view.Encoding() == teUtf8 ? richedit::Decoding::Utf8 : richedit::Decoding::Windows1252};
    const std::size_t n = pattern.bytes.size();
    std::int64_t matchFrom = -1;
    view.Model().TheStore().ForEachLineIn(
        FFrom, FTo,
        [&](std::int64_t line, std::string_view bytes, std::size_t start, std::size_t end,
            bool) {
          if (matchFrom >= 0 && !backward)
            return;
          const std::int64_t lineStart = view.Model().TheStore().LineStart(line);
          for (auto at = richedit::FindForward(bytes, pattern, start); at && *at + n <= end;
               at = richedit::FindForward(bytes, pattern, *at + 1)) {
            matchFrom = lineStart + static_cast<std::int64_t>(*at);
            if (!backward)
              return;
          }
        });
    if (matchFrom < 0)
      return S_OK;
    return FProvider->MakeRange(matchFrom, matchFrom + static_cast<std::int64_t>(n), found);
  }

  HRESULT STDMETHODCALLTYPE GetAttributeValue(TEXTATTRIBUTEID attribute, VARIANT* value) override {
    if (!value)
      return E_POINTER;
    ::VariantInit(value);
    if (!Live())
      return ElementNotAvailable;
    ViewAccess& view = *FProvider->View();
    const richedit::Store& store = view.Model().TheStore();
    if (attribute == IsReadOnlyAttributeId) {
      value->vt = VT_BOOL;
      value->boolVal = view.IsReadOnly() ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    if (attribute == ForegroundColorAttributeId && store.LineCount() > 0) {
      // Each line has one colour: the range's lines all of one, or mixed.
      const std::int64_t first = store.LocatePos(FFrom).line;
      const std::int64_t last = store.LocatePos(std::max(FFrom, FTo - 1)).line;
      const TColor color = store.Color(first);
      for (std::int64_t line = first + 1; line <= last; ++line) {
        if (store.Color(line) != color)
          return Reserved(Core().GetReservedMixedAttributeValue, value);
      }
      value->vt = VT_I4;
      value->lVal = static_cast<LONG>(graphics::ToColorRef(color));
      return S_OK;
    }
    return Reserved(Core().GetReservedNotSupportedValue, value);
  }

  // One rectangle for each row of the range on screen, in screen pixels.
  HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** rectangles) override {
    if (const HRESULT hr = Begin(rectangles); hr != S_OK)
      return hr;
    ViewAccess& view = *FProvider->View();
    richedit::EditModel& model = view.Model();
    richedit::Store& store = model.TheStore();
    std::vector<double> out;
    if (store.LineCount() > 0) {
      const ViewAccess::Cells cells = view.Geometry();
      const std::int64_t top = store.Top();
      const std::int64_t firstRow = std::max(top, model.RowColOf(FFrom).row);
      const std::int64_t lastRow =
          std::min({top + model.VisibleRows() - 1, model.RowColOf(FTo).row, store.RowCount() - 1});
      for (std::int64_t row = firstRow; row <= lastRow; ++row) {
        const auto place = store.LocateRow(row);
        const std::int64_t lineStart = store.LineStart(place.line);
        const std::string_view bytes = store.Bytes(place.line);
        const auto& starts = store.RowStarts(place.line);
        const auto sub = static_cast<std::size_t>(place.sub);
        const std::size_t a = starts[sub];
        const std::size_t b = sub + 1 < starts.size() ? starts[sub + 1] : bytes.size();
        const auto clampToRow = [&](std::int64_t pos) {
          return static_cast<std::size_t>(std::clamp<std::int64_t>(
              pos - lineStart, static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)));
        };
        const std::size_t s = clampToRow(FFrom);
        const std::size_t e = clampToRow(FTo);
        const int c0 = richedit::CellsBetween(bytes, a, s, store.Width(), store.GetDecoding());
        const int c1 =
            richedit::CellsBetween(bytes, s, e, store.Width(), store.GetDecoding(), c0);
        POINT origin{cells.left + c0 * cells.width,
                     static_cast<int>(row - top) * cells.height};
        ::ClientToScreen(view.Window(), &origin);
        out.insert(out.end(), {double(origin.x), double(origin.y),
                               double((c1 - c0) * cells.width), double(cells.height)});
      }
    }
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(out.size()));
    if (!array)
      return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(out.size()); ++i)
      ::SafeArrayPutElement(array, &i, &out[static_cast<std::size_t>(i)]);
    *rectangles = array;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetEnclosingElement(IRawElementProviderSimple** element) override {
    if (const HRESULT hr = Begin(element); hr != S_OK)
      return hr;
    *element = FProvider;
    FProvider->AddRef();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetText(int maxLength, BSTR* text) override {
    if (const HRESULT hr = Begin(text); hr != S_OK)
      return hr;
    if (maxLength < -1)
      return E_INVALIDARG;
    ViewAccess& view = *FProvider->View();
    std::int64_t to = FTo;
    // At most maxLength characters: no more bytes than that are needed.
    if (maxLength >= 0)
      to = std::min(to, FFrom + maxLength);
    // All of a transcript of gigabytes may not fit in memory, nor in a
    // string of the system's: the reader is told so, and nothing escapes
    // into the system's code that called.
    try {
      std::wstring shownText = shown::Text(view.Model().TheStore(), FFrom, to, view.Encoding());
      if (maxLength >= 0 && shownText.size() > static_cast<std::size_t>(maxLength))
        shownText.resize(static_cast<std::size_t>(maxLength));
      if (shownText.size() > MaxBstrLength)
        return E_OUTOFMEMORY;
      *text = ToBstr(shownText);
      return *text || shownText.empty() ? S_OK : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT STDMETHODCALLTYPE Move(TextUnit unit, int count, int* moved) override {
    if (!moved)
      return E_POINTER;
    *moved = 0;
    if (!Live())
      return ElementNotAvailable;
    if (count == 0)
      return S_OK;
    const std::int64_t length = Length();
    const bool degenerate = FFrom == FTo;
    std::int64_t p = FFrom;
    while (count > 0 && *moved < count) {
      const std::int64_t q = Next(unit, p);
      // Forward only to where a unit starts; an empty range may also reach the end.
      if (q <= p || (q >= length && !degenerate))
        break;
      p = q;
      ++*moved;
    }
    while (count < 0 && *moved > count && p > 0) {
      p = Previous(unit, p);
      --*moved;
    }
    FFrom = p;
    FTo = degenerate ? p : std::max(p, Next(unit, p));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(TextPatternRangeEndpoint endpoint, TextUnit unit,
                                               int count, int* moved) override {
    if (!moved)
      return E_POINTER;
    *moved = 0;
    if (!Live())
      return ElementNotAvailable;
    const std::int64_t length = Length();
    std::int64_t p = End(endpoint);
    while (count > 0 && *moved < count && p < length) {
      p = Next(unit, p);
      ++*moved;
    }
    while (count < 0 && *moved > count && p > 0) {
      p = Previous(unit, p);
      --*moved;
    }
    SetEnd(endpoint, p);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE MoveEndpointByRange(TextPatternRangeEndpoint endpoint,
                                                ITextRangeProvider* target,
                                                TextPatternRangeEndpoint targetEndpoint) override {
    const TextRange* other = nullptr;
    const HRESULT hr = WithOther(target, other);
    if (hr == S_OK)
      SetEnd(endpoint, other->End(targetEndpoint));
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Select() override {
    if (!Live())
      return ElementNotAvailable;
    ViewAccess& view = *FProvider->View();
    view.Model().Select(FFrom, FTo);
    view.Model().ForgetColumn();
    view.Changed();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddToSelection() override {
    return Live() ? InvalidOperation : ElementNotAvailable; // one selection only
  }
  HRESULT STDMETHODCALLTYPE RemoveFromSelection() override {
    return Live() ? InvalidOperation : ElementNotAvailable;
  }

  HRESULT STDMETHODCALLTYPE ScrollIntoView(BOOL alignToTop) override {
    if (!Live())
      return ElementNotAvailable;
    ViewAccess& view = *FProvider->View();
    richedit::EditModel& model = view.Model();
    if (model.TheStore().LineCount() == 0)
      return S_OK;
    const std::int64_t row = model.RowColOf(alignToTop ? FFrom : FTo).row;
    model.SetTop(alignToTop ? row : row - model.VisibleRows() + 1);
    view.Changed();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetChildren(SAFEARRAY** children) override {
    if (const HRESULT hr = Begin(children); hr != S_OK)
      return hr;
    *children = UnknownArray({});
    return *children ? S_OK : E_OUTOFMEMORY;
  }

private:
  ~TextRange() override { FProvider->Release(); }

  // The start of a method that answers in out: nothing there yet, and
  // nothing at all once the view is gone.
  template <class T>
  HRESULT Begin(T** out) {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    return Live() ? S_OK : ElementNotAvailable;
  }

  // Whether the view is still there; its positions then within the text,
  // which may have shrunk (a Clear, an edit) since the range was made.
  bool Live() {
    if (!FProvider->View())
      return false;
    const std::int64_t length = Length();
    FFrom = std::clamp<std::int64_t>(FFrom, 0, length);
    FTo = std::clamp<std::int64_t>(FTo, FFrom, length);
    return true;
  }
  std::int64_t Length() const { return FProvider->View()->Model().TheStore().Length(); }

  // Another range of the same transcript, in other, for a method that takes
  // one; E_INVALIDARG for any other object.
  HRESULT WithOther(ITextRangeProvider* range, const TextRange*& other) {
    if (!Live())
      return ElementNotAvailable;
    void* object = nullptr;
    if (!range || FAILED(range->QueryInterface(IID_OwnRange, &object)) || !object)
      return E_INVALIDARG;
    auto* found = static_cast<TextRange*>(static_cast<ITextRangeProvider*>(object));
    found->Release();
    if (found->FProvider != FProvider)
      return E_INVALIDARG;
    other = found;
    return S_OK;
  }

  std::int64_t End(TextPatternRangeEndpoint endpoint) const {
    return endpoint == TextPatternRangeEndpoint_Start ? FFrom : FTo;
  }
  // Moves one end; the other follows when it would be crossed.
  void SetEnd(TextPatternRangeEndpoint endpoint, std::int64_t p) {
    if (endpoint == TextPatternRangeEndpoint_Start) {
      FFrom = p;
      FTo = std::max(FTo, p);
    } else {
      FTo = p;
      FFrom = std::min(FFrom, p);
    }
  }

  // The unit that holds pos: empty only at the very end, at least one
  // position long elsewhere.
  richedit::Range Unit(TextUnit unit, std::int64_t pos) {
    ViewAccess& view = *FProvider->View();
    richedit::EditModel& model = view.Model();
    const richedit::Store& store = model.TheStore();
    const std::int64_t length = store.Length();
    if (store.LineCount() == 0)
      return {0, 0};
    switch (unit) {
    case TextUnit_Character:
      return pos < length ? richedit::Range{pos, model.CharEdge(pos, true)}
                          : richedit::Range{length, length};
    case TextUnit_Word:
      return richedit::WordUnitAt(store, view.Words(), pos);
    case TextUnit_Line:
      return richedit::RowUnitAt(model, pos);
    case TextUnit_Format: // a colour holds for a whole line
    case TextUnit_Paragraph:
      return richedit::LineUnitAt(store, pos);
    default:
      return {0, length};
    }
  }
  // Where the next unit after the one at pos starts (the end at the last).
  std::int64_t Next(TextUnit unit, std::int64_t pos) {
    const std::int64_t to = Unit(unit, pos).to;
    return to > pos ? to : Length();
  }
  // Where the unit at pos starts, or the one before when pos is a start.
  std::int64_t Previous(TextUnit unit, std::int64_t pos) {
    const std::int64_t from = Unit(unit, pos).from;
    if (from < pos)
      return from;
    return Unit(unit, FProvider->View()->Model().CharEdge(pos, false)).from;
  }

  static HRESULT Reserved(HRESULT(WINAPI* get)(IUnknown**), VARIANT* value) {
    IUnknown* reserved = nullptr;
    if (get && SUCCEEDED(get(&reserved)) && reserved) {
      value->vt = VT_UNKNOWN;
      value->punkVal = reserved;
    }
    return S_OK;
  }

  Provider* FProvider;
  std::int64_t FFrom;
  std::int64_t FTo;
};

} // namespace

HRESULT Provider::MakeRange(std::int64_t from, std::int64_t to, ITextRangeProvider** out) {
  *out = new TextRange(this, from, to);
  return S_OK;
}

HRESULT Provider::get_DocumentRange(ITextRangeProvider** range) {
  if (const HRESULT hr = Begin(range); hr != S_OK)
    return hr;
  return MakeRange(0, FView->Model().TheStore().Length(), range);
}

HRESULT Provider::GetSelection(SAFEARRAY** ranges) {
  if (const HRESULT hr = Begin(ranges); hr != S_OK)
    return hr;
  const richedit::EditModel& model = FView->Model();
  ITextRangeProvider* range = nullptr;
  MakeRange(model.SelStart(), model.SelEnd(), &range);
  *ranges = UnknownArray({range});
  return *ranges ? S_OK : E_OUTOFMEMORY;
}

HRESULT Provider::GetVisibleRanges(SAFEARRAY** ranges) {
  if (const HRESULT hr = Begin(ranges); hr != S_OK)
    return hr;
  richedit::EditModel& model = FView->Model();
  richedit::Store& store = model.TheStore();
  std::vector<IUnknown*> items;
  if (store.LineCount() > 0 && store.Top() < store.RowCount()) {
    // From the top row's start to the end of the last row shown.
    const auto first = store.LocateRow(store.Top());
    const std::int64_t from =
        store.LineStart(first.line) + store.RowStarts(first.line)[static_cast<std::size_t>(first.sub)];
    const std::int64_t lastRow =
        std::min(store.Top() + model.VisibleRows() - 1, store.RowCount() - 1);
    const auto last = store.LocateRow(lastRow);
    const auto& starts = store.RowStarts(last.line);
    const auto sub = static_cast<std::size_t>(last.sub);
    const std::int64_t to =
        store.LineStart(last.line) + (sub + 1 < starts.size()
                                          ? starts[sub + 1]
                                          : static_cast<std::int64_t>(store.Bytes(last.line).size()));
    ITextRangeProvider* range = nullptr;
    MakeRange(from, to, &range);
    items.push_back(range);
  }
  *ranges = UnknownArray(items);
  return *ranges ? S_OK : E_OUTOFMEMORY;
}

HRESULT Provider::RangeFromPoint(Point point, ITextRangeProvider** range) {
  if (const HRESULT hr = Begin(range); hr != S_OK)
    return hr;
  POINT client{static_cast<LONG>(point.x), static_cast<LONG>(point.y)};
  ::ScreenToClient(FView->Window(), &client);
  const std::int64_t pos = FView->PositionAt(client);
  return MakeRange(pos, pos, range);
}

const Functions& Core() {
  static const Functions functions = [] {
    Functions f{};
    HMODULE core = ::LoadLibraryW(L"uiautomationcore.dll");
    Load(core, "UiaReturnRawElementProvider", f.ReturnRawElementProvider);
    Load(core, "UiaHostProviderFromHwnd", f.HostProviderFromHwnd);
    Load(core, "UiaClientsAreListening", f.ClientsAreListening);
    Load(core, "UiaGetReservedNotSupportedValue", f.GetReservedNotSupportedValue);
    Load(core, "UiaGetReservedMixedAttributeValue", f.GetReservedMixedAttributeValue);
    Load(core, "UiaDisconnectProvider", f.DisconnectProvider);
    Load(core, "UiaRaiseAutomationEvent", f.RaiseAutomationEvent);
    Load(core, "UiaRaiseNotificationEvent", f.RaiseNotificationEvent);
    return f;
  }();
  return functions;
}

Host::Host(ViewAccess& view) : FView(view), FProvider(new Provider(view)) {
  ::SetPropW(FView.Window(), ElementProperty, static_cast<IRawElementProviderSimple*>(FProvider));
}

Host::~Host() {
  ::RemovePropW(FView.Window(), ElementProperty);
  FProvider->Detach();
  if (FTimerSet)
    ::KillTimer(FView.Window(), SpeechTimer);
  // The system lets go of what it was given for the window, and the clients'
  // proxies learn that the element is gone.
  if (const auto give = Core().ReturnRawElementProvider)
    give(FView.Window(), 0, 0, nullptr);
  if (const auto disconnect = Core().DisconnectProvider)
    disconnect(FProvider);
  FProvider->Release();
}

LRESULT Host::Answer(WPARAM wParam, LPARAM lParam) {
  const auto give = Core().ReturnRawElementProvider;
  return give ? give(FView.Window(), wParam, lParam, FProvider) : 0;
}

namespace {

bool Listening() {
  return eventSink || (Core().ClientsAreListening && Core().ClientsAreListening());
}

} // namespace

void Host::Appended(std::string_view bytes) {
  if (!Listening())
    return;
  const HWND focus = ::GetFocus();
  if (focus == FView.Window()) {
    // The reader follows the text itself: told that it grew, once a burst.
    FTextChanged = true;
    Later(USER_TIMER_MINIMUM);
    return;
  }
  const HWND input = FView.InputLine();
  if (!input || focus != input)
    return;
  std::wstring line;
  for (std::size_t i = 0; i < bytes.size() && line.size() < FLines.MaxLength;)
    i = shown::Append(line, bytes, i, FView.Encoding());
  if (line.empty())
    return;
  line.resize(std::min(line.size(), FLines.MaxLength));
  FLines.Add(std::move(line));
  Later(FLines.Wait(richedit::SpokenLines<std::wstring>::Clock::now()).count());
}

void Host::Later(long long milliseconds) {
  if (FTimerSet)
    return;
  // The lines of one burst go together: a timer comes after the loop's other
  // messages.
  FTimerSet = ::SetTimer(FView.Window(), SpeechTimer,
                         static_cast<UINT>(std::max<long long>(USER_TIMER_MINIMUM, milliseconds)),
                         nullptr) != 0;
}

void Host::Speak() {
  ::KillTimer(FView.Window(), SpeechTimer);
  FTimerSet = false;
  if (FTextChanged) {
    FTextChanged = false;
    if (eventSink)
      eventSink(TextChangedEventId, {});
    else if (const auto raise = Core().RaiseAutomationEvent)
      raise(FProvider, TextChangedEventId);
  }
  if (FLines.Empty())
    return;
  const std::wstring said = FLines.Take(richedit::SpokenLines<std::wstring>::Clock::now());
  if (eventSink) {
    eventSink(NotificationEventId, said);
    return;
  }
  const auto raise = Core().RaiseNotificationEvent;
  if (!raise)
    return;
  BSTR text = ToBstr(said);
  BSTR activity = ::SysAllocString(L"transcript-lines");
  raise(FProvider, NotificationKind_ItemAdded, NotificationProcessing_MostRecent, text, activity);
  ::SysFreeString(activity);
  ::SysFreeString(text);
}

void Host::SelectionMoved() {
  if (eventSink)
    eventSink(TextSelectionChangedEventId, {});
  else if (const auto raise = Core().RaiseAutomationEvent; raise && Listening())
    raise(FProvider, TextSelectionChangedEventId);
}

IRawElementProviderSimple* ElementOf(HWND window) {
  auto* element = static_cast<IRawElementProviderSimple*>(::GetPropW(window, ElementProperty));
  if (element)
    element->AddRef();
  return element;
}

void SetEventSink(EventSink sink) {
  eventSink = sink;
}

} // namespace uia
