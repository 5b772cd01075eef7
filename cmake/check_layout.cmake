# Keeps the arrows pointing down: the folders of src/ stand on floors, lowest first, and a file may include
# headers of its own folder and of the folders below it only. The toolkit (src/base/) is the ground floor and
# so includes nothing of the project; the application root (src/startup/) is the top floor, so only it and the
# program's entry include it. A new folder must be given its floor here before it is used. Each file's names
# live in its folder's namespace.
# Run as: cmake -DSRC_DIR=<src> -P check_layout.cmake
if(NOT SRC_DIR)
  message(FATAL_ERROR "SRC_DIR is not set")
endif()

set(floors
    base
    window_events
    platform
    runtime_paths
    recording_operations
    telemetry
    webview2
    shell
    command_registry
    audio
    speechmike
    backend
    settings
    insertion
    win_hotkeys
    context_capture
    history
    updater
    state
    dictation
    bug_report
    windows
    system
    commands
    startup)

file(GLOB_RECURSE sources RELATIVE ${SRC_DIR} ${SRC_DIR}/*.h ${SRC_DIR}/*.cpp)
file(GLOB project_dirs LIST_DIRECTORIES true RELATIVE ${SRC_DIR} ${SRC_DIR}/*)
set(problems "")
foreach(dir ${project_dirs})
  if(IS_DIRECTORY ${SRC_DIR}/${dir})
    list(FIND floors ${dir} floor)
    if(floor EQUAL -1)
      list(APPEND problems "src/${dir}/ has no floor in cmake/check_layout.cmake")
    endif()
  endif()
endforeach()

foreach(source ${sources})
  if(NOT source MATCHES "/")
    continue()  # the program's entry (main.cpp) stands above every floor
  endif()
  string(REGEX MATCH "^[^/]+" own "${source}")
  list(FIND floors ${own} own_floor)
  # Namespaces follow folders: a file that opens a namespace of the project opens its folder's own
  # (vellorand::<folder>, or one nested in it) too. The toolkit's names are the whole program's vocabulary:
  # they live in vellorand itself and one namespace per unit (json, log, panic, ...).
  if(NOT own STREQUAL "base")
    file(STRINGS ${SRC_DIR}/${source} opened REGEX "^namespace vellorand[A-Za-z0-9_:]* *{")
    if(opened)
      list(FILTER opened INCLUDE REGEX "^namespace vellorand::${own}( |::)")
      if(NOT opened)
        list(APPEND problems "${source} declares its names outside vellorand::${own}")
      endif()
    endif()
  endif()
  file(STRINGS ${SRC_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" top "${header}")
    if(NOT IS_DIRECTORY ${SRC_DIR}/${top})
      continue()  # a generated or system header named with quotes
    endif()
    list(FIND floors ${top} top_floor)
    if(own_floor GREATER_EQUAL 0 AND top_floor GREATER own_floor)
      list(APPEND problems "${source} (${own}/) includes ${header} from the floor above it (${top}/)")
    endif()
  endforeach()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Layout check failed:\n  ${text}")
endif()
list(LENGTH sources count)
list(LENGTH floors floor_count)
message(STATUS "Layout check: ${count} files keep to ${floor_count} floors")
