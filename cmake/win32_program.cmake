# vellorand.exe: a Windows program (GUI subsystem: no console window of its own; it attaches to its
# parent's console), with the icon, manifest and version resources, and a runtime linked in statically
# (the vellorand_platform_win32 link options), so that the program runs with nothing installed beside it.
# Arguments come from GetCommandLineW (runtime_paths/process_args_win32.cpp), so main() needs no wide form.
enable_language(RC)
set(VELLORAND_RC_PRODUCT_VERSION ${PROJECT_VERSION})
if(VELLORAND_RELEASE_TAG)
  set(VELLORAND_RC_PRODUCT_VERSION ${VELLORAND_RELEASE_TAG})
endif()
set(VELLORAND_ICON_FILE ${CMAKE_SOURCE_DIR}/icons/icon.ico)
set(VELLORAND_MANIFEST_FILE ${CMAKE_SOURCE_DIR}/cmake/vellorand.manifest)
configure_file(${CMAKE_SOURCE_DIR}/cmake/vellorand.rc.in ${CMAKE_BINARY_DIR}/generated/vellorand.rc @ONLY)
target_sources(vellorand PRIVATE ${CMAKE_BINARY_DIR}/generated/vellorand.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/vellorand.rc PROPERTIES OBJECT_DEPENDS
                            "${VELLORAND_ICON_FILE};${VELLORAND_MANIFEST_FILE}")
target_link_options(vellorand PRIVATE -mwindows)
# The desktop shell: notification area, DPI, painting and the file dialogs.
target_link_libraries(vellorand_core PUBLIC gdi32 shcore comdlg32 dwmapi)

# cpp-httplib's server, instantiated in the bridge, needs more sections than a plain COFF object holds.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/shell/ipc_bridge.cpp TARGET_DIRECTORY vellorand_core
                            PROPERTIES COMPILE_OPTIONS -Wa,-mbig-obj)
