# vellorand.exe: the icon and version resources, and a runtime linked in statically (the
# vellorand_platform_win32 link options), so that the program runs with nothing installed beside it.
# Arguments come from GetCommandLineW (runtime_paths/process_args_win32.cpp), so main() needs no wide form.
enable_language(RC)
set(VELLORAND_RC_PRODUCT_VERSION ${PROJECT_VERSION})
if(VELLORAND_RELEASE_TAG)
  set(VELLORAND_RC_PRODUCT_VERSION ${VELLORAND_RELEASE_TAG})
endif()
set(VELLORAND_ICON_FILE ${CMAKE_SOURCE_DIR}/icons/icon.ico)
configure_file(${CMAKE_SOURCE_DIR}/cmake/vellorand.rc.in ${CMAKE_BINARY_DIR}/generated/vellorand.rc @ONLY)
target_sources(vellorand PRIVATE ${CMAKE_BINARY_DIR}/generated/vellorand.rc)

# cpp-httplib's server, instantiated in the bridge, needs more sections than a plain COFF object holds.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/shell/ipc_bridge.cpp TARGET_DIRECTORY vellorand_core
                            PROPERTIES COMPILE_OPTIONS -Wa,-mbig-obj)
