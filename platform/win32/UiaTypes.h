#pragma once
// The parts of UI Automation's provider interfaces that the toolchain's
// headers lack: the Text pattern's two interfaces, their enumerations and
// the identifiers the transcript answers for. Declared in a namespace of
// their own, with the system's layouts and interface identifiers, so that
// headers that do declare them clash with nothing here. Functions that an
// older system lacks are loaded at run time (UiaFunctions).

#include "Win.h"

#include <oleauto.h>
// The interfaces alone: the toolchain's header of the core's functions does
// not compile as C++ (a parameter named "new"), and they are loaded anyway.
#include <uiautomationcore.h>

// A COM interface is released, never deleted through: no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace uia {

constexpr PATTERNID TextPatternId = 10014;

constexpr PROPERTYID ControlTypePropertyId = 30003;
constexpr PROPERTYID NamePropertyId = 30005;
constexpr PROPERTYID HasKeyboardFocusPropertyId = 30008;
constexpr PROPERTYID IsKeyboardFocusablePropertyId = 30009;
constexpr PROPERTYID AutomationIdPropertyId = 30011;
constexpr PROPERTYID IsTextPatternAvailablePropertyId = 30040;
constexpr long DocumentControlTypeId = 50030;

constexpr TEXTATTRIBUTEID ForegroundColorAttributeId = 40008;
constexpr TEXTATTRIBUTEID IsReadOnlyAttributeId = 40015;

constexpr EVENTID TextSelectionChangedEventId = 20014;
constexpr EVENTID TextChangedEventId = 20015;
constexpr EVENTID NotificationEventId = 20035;

constexpr long RootObjectId = -25;
constexpr HRESULT ElementNotAvailable = static_cast<HRESULT>(0x80040201);
constexpr HRESULT InvalidOperation = static_cast<HRESULT>(0x80131509);

enum TextUnit {
  TextUnit_Character = 0,
  TextUnit_Format = 1,
  TextUnit_Word = 2,
  TextUnit_Line = 3,
  TextUnit_Paragraph = 4,
  TextUnit_Page = 5,
  TextUnit_Document = 6,
};
enum TextPatternRangeEndpoint { TextPatternRangeEndpoint_Start = 0, TextPatternRangeEndpoint_End = 1 };
enum SupportedTextSelection {
  SupportedTextSelection_None = 0,
  SupportedTextSelection_Single = 1,
  SupportedTextSelection_Multiple = 2,
};
enum NotificationKind { NotificationKind_ItemAdded = 0 };
enum NotificationProcessing {
  NotificationProcessing_ImportantAll = 0,
  NotificationProcessing_ImportantMostRecent = 1,
  NotificationProcessing_All = 2,
  NotificationProcessing_MostRecent = 3,
  NotificationProcessing_CurrentThenMostRecent = 4,
};
constexpr long ProviderOptionsServerSide = 0x2;
constexpr long ProviderOptionsUseComThreading = 0x20;

struct Point {
  double x;
  double y;
};

// {5347AD7B-C355-46F8-AFF5-909033582F63}
constexpr GUID IID_TextRangeProvider = {
    0x5347ad7b, 0xc355, 0x46f8, {0xaf, 0xf5, 0x90, 0x90, 0x33, 0x58, 0x2f, 0x63}};
// {3589C92C-63F3-4367-99BB-ADA653B77CF2}
constexpr GUID IID_TextProvider = {
    0x3589c92c, 0x63f3, 0x4367, {0x99, 0xbb, 0xad, 0xa6, 0x53, 0xb7, 0x7c, 0xf2}};

struct ITextRangeProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Clone(ITextRangeProvider** clone) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(ITextRangeProvider* range, BOOL* same) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(TextPatternRangeEndpoint endpoint,
                                                     ITextRangeProvider* target,
                                                     TextPatternRangeEndpoint targetEndpoint,
                                                     int* compared) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(TextUnit unit) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAttribute(TEXTATTRIBUTEID attribute, VARIANT value,
                                                  BOOL backward, ITextRangeProvider** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindText(BSTR text, BOOL backward, BOOL ignoreCase,
                                             ITextRangeProvider** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(TEXTATTRIBUTEID attribute,
                                                      VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** rectangles) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(IRawElementProviderSimple** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetText(int maxLength, BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(TextUnit unit, int count, int* moved) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(TextPatternRangeEndpoint endpoint,
                                                       TextUnit unit, int count, int* moved) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByRange(TextPatternRangeEndpoint endpoint,
                                                        ITextRangeProvider* target,
                                                        TextPatternRangeEndpoint targetEndpoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE Select() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE ScrollIntoView(BOOL alignToTop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChildren(SAFEARRAY** children) = 0;
};

struct ITextProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** ranges) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(SAFEARRAY** ranges) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IRawElementProviderSimple* child,
                                                   ITextRangeProvider** range) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(Point point, ITextRangeProvider** range) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(ITextRangeProvider** range) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(SupportedTextSelection* kind) = 0;
};

// The functions of the system's UI Automation core, looked up once; each is
// null where the system has none (the notification event came with
// Windows 10 1709 and is absent from some emulations).
struct Functions {
  LRESULT(WINAPI* ReturnRawElementProvider)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*);
  HRESULT(WINAPI* HostProviderFromHwnd)(HWND, IRawElementProviderSimple**);
  BOOL(WINAPI* ClientsAreListening)();
  HRESULT(WINAPI* GetReservedNotSupportedValue)(IUnknown**);
  HRESULT(WINAPI* GetReservedMixedAttributeValue)(IUnknown**);
  HRESULT(WINAPI* DisconnectProvider)(IRawElementProviderSimple*);
  HRESULT(WINAPI* RaiseAutomationEvent)(IRawElementProviderSimple*, EVENTID);
  HRESULT(WINAPI* RaiseNotificationEvent)(IRawElementProviderSimple*, NotificationKind,
                                          NotificationProcessing, BSTR, BSTR);
};
const Functions& Core();

} // namespace uia

#pragma GCC diagnostic pop
