/*
 * Lets a test walk from a window to its text through COM calls. A client creates the automation
 * object from its class and interface identifiers, asks it for the element of a window handle,
 * takes the text pattern from that element, and gets from the pattern a range over the whole
 * document. Each interface is an abstract struct whose virtual methods stand for slots in the
 * system's own table, so nothing here is implemented or linked. Elements and ranges have no
 * identifier declared, as they come back through out parameters of the other interfaces. Whatever
 * a call hands out is a counted reference, to be given back with Release and not with delete.
 */
#pragma once
// The client side of UI Automation, as a screen reader uses it, for the
// Windows tests: the interfaces the toolchain's headers lack, each declared
// with the system's identifier and only as far into its table of methods as
// the tests call (the methods after the last one used are left out).

#include "UiaTypes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace uiaclient {

using uia::TextPatternRangeEndpoint;
using uia::TextUnit;

// {FF48DBA4-60EF-4201-AA87-54103EEF594E}
constexpr GUID CLSID_CUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// {30CBE57D-D9D0-452A-AB13-7AC5AC4825EE}
constexpr GUID IID_IUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// {32EBA289-3583-42C9-9C59-3B6D9A1E9B6A}
constexpr GUID IID_IUIAutomationTextPattern = {
    0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};

// Declared ahead because the interfaces refer to one another before their definitions.
struct IUIAutomationElement;
struct IUIAutomationTextRange;

// Calls go by position, not by name: IUnknown takes slots 0 to 2, so CompareElements is slot 3 and
// ElementFromHandle slot 6. Removing or reordering an unused method would send later calls to the
// wrong function, with no error from the compiler.
struct IUIAutomation : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements(IUIAutomationElement*, IUIAutomationElement*,
                                                    BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(SAFEARRAY*, SAFEARRAY*, BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND, IUIAutomationElement**) = 0;
};

struct IUIAutomationElement : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY**) = 0;
  // The int is the tree scope and the IUnknown pointer the search condition; plain types of the
  // same size keep the slot's call layout without declaring more interfaces.
  virtual HRESULT STDMETHODCALLTYPE FindFirst(int, IUnknown*, IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAll(int, IUnknown*, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int, IUnknown*, IUnknown*,
                                                        IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int, IUnknown*, IUnknown*, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(IUnknown*, IUIAutomationElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(PROPERTYID, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(PROPERTYID, BOOL, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(PROPERTYID, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(PROPERTYID, BOOL, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(PATTERNID, REFIID, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs(PATTERNID, REFIID, void**) = 0;
  // Slot 16. It gives a plain IUnknown, so the caller asks that for the text pattern by its
  // identifier. An element without the pattern can answer success with a null pointer: check both.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(PATTERNID, IUnknown**) = 0;
};

struct IUIAutomationTextPattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(POINT, IUIAutomationTextRange**) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IUIAutomationElement*,
                                                   IUIAutomationTextRange**) = 0;
  // Gives an array of ranges, not one range, hence the untyped pointer.
  virtual HRESULT STDMETHODCALLTYPE GetSelection(IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(IUIAutomationTextRange**) = 0;
};

struct IUIAutomationTextRange : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Clone(IUIAutomationTextRange**) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(IUIAutomationTextRange*, BOOL*) = 0;
  // The int's sign gives the order: negative when this range's endpoint comes before the other's,
  // 0 when they coincide.
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(TextPatternRangeEndpoint,
                                                     IUIAutomationTextRange*,
                                                     TextPatternRangeEndpoint, int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(TextUnit) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAttribute(TEXTATTRIBUTEID, VARIANT, BOOL,
                                                  IUIAutomationTextRange**) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindText(BSTR, BOOL, BOOL, IUIAutomationTextRange**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(TEXTATTRIBUTEID, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(IUIAutomationElement**) = 0;
  // A length of -1 means no limit; the caller frees the string with SysFreeString.
  virtual HRESULT STDMETHODCALLTYPE GetText(int, BSTR*) = 0;
  // The last int receives the units really moved, fewer than asked when the text ends first.
  virtual HRESULT STDMETHODCALLTYPE Move(TextUnit, int, int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(TextPatternRangeEndpoint, TextUnit, int,
                                                       int*) = 0;
};

} // namespace uiaclient

#pragma GCC diagnostic pop
