# The Windows program's installer (NSIS, 64-bit) and zip: lantrel.exe alone
# in its folder, with its copyright notice; a Start-menu entry and an
# uninstaller. An administrator installs for all users in Program Files,
# anyone else (or an administrator with /CurrentUser) for themselves in
# their own programs folder.
install(TARGETS lantrel RUNTIME DESTINATION .)
# An optimised program goes out without its symbols.
target_link_options(lantrel PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright DESTINATION . RENAME copyright.txt)

# CPack's own NSIS template, with these changes: a 64-bit Unicode installer
# (the NSIS64 generator alone still builds a 32-bit one), the installer asks
# for the highest rights the user has rather than for an administrator's,
# and who it installs for (all users, or the user alone in their own
# programs folder, as its rights or /AllUsers and /CurrentUser say) is
# decided by the .onInit and un.onInit of LantrelInstallScope.nsh in place
# of the template's.
set(lantrel_nsis_template "${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in")
file(READ "${lantrel_nsis_template}" lantrel_nsis)
string(FIND "${lantrel_nsis}" "RequestExecutionLevel admin" at)
if(at EQUAL -1)
  message(FATAL_ERROR "CPack's NSIS template asks for no administrator: ${lantrel_nsis_template}")
endif()
string(REPLACE "RequestExecutionLevel admin" "RequestExecutionLevel highest" lantrel_nsis
  "${lantrel_nsis}")
foreach(function "Function un.onInit" "Function .onInit")
  string(FIND "${lantrel_nsis}" "${function}\n" begin)
  if(begin EQUAL -1)
    message(FATAL_ERROR "CPack's NSIS template has no '${function}': ${lantrel_nsis_template}")
  endif()
  string(SUBSTRING "${lantrel_nsis}" ${begin} -1 from)
  string(FIND "${from}" "FunctionEnd" length)
  math(EXPR end "${begin} + ${length} + 11")
  string(SUBSTRING "${lantrel_nsis}" 0 ${begin} before)
  string(SUBSTRING "${lantrel_nsis}" ${end} -1 after)
  set(lantrel_nsis "${before}${after}")
endforeach()
file(READ "${CMAKE_CURRENT_LIST_DIR}/LantrelInstallScope.nsh" lantrel_scope)
string(APPEND lantrel_nsis "\n${lantrel_scope}")
# After the template's first line, which begins with its byte order mark.
string(FIND "${lantrel_nsis}" "\n" first)
math(EXPR first "${first} + 1")
string(SUBSTRING "${lantrel_nsis}" 0 ${first} lantrel_nsis_head)
string(SUBSTRING "${lantrel_nsis}" ${first} -1 lantrel_nsis_rest)
file(WRITE ${PROJECT_BINARY_DIR}/nsis/NSIS.template.in
  "${lantrel_nsis_head}Unicode true\nTarget amd64-unicode\n${lantrel_nsis_rest}")
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_BINARY_DIR}/nsis)

set(CPACK_GENERATOR "NSIS64;ZIP")
set(CPACK_PACKAGE_NAME "Lantrel")
set(CPACK_PACKAGE_VENDOR "Lantrel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Terminal TCP : dialoguer à la main avec un service réseau")
set(CPACK_PACKAGE_FILE_NAME "lantrel-${PROJECT_VERSION}-windows-x64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Lantrel")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Lantrel")
set(CPACK_PACKAGE_EXECUTABLES "lantrel;Lantrel")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "Lantrel")
set(CPACK_NSIS_DISPLAY_NAME "Lantrel")
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/data/lantrel.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/data/lantrel.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME "lantrel.exe")
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_ZIP_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
