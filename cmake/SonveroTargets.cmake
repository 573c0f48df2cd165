# With Ninja, moc's step only reruns when a file it already knows changes, so a
# newly added Q_OBJECT file would go unmocced in an existing build folder.
# When a folder's file list changes, the step's stamp is removed at configure
# time, which makes it run again.
function(sonvero_moc_follows_file_list target files)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_files.txt)
  string(REPLACE ";" "\n" content "${files}")
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${list_file} "${content}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# A clean build's time on a two-core machine is mostly the compiler reading
# the same Qt, standard and GoogleTest headers and emitting the same inline
# code in every file. Libraries with many files precompile the headers most
# of them include (a precompiled header costs about what a few files do, so
# small libraries go without), and every library and test executable is
# compiled in batches of eight files (unity builds), which share both: a
# batch of Librova's windows costs half of what its files cost one by one.
# Release and test builds batch the same files, so the tests run the code
# the programs are built from. In a batch a file sees the file-local names
# of the files before it: names stay distinct within a library or a test
# executable (a shared helper goes in a header), and tools/unity-names.py,
# run as a test, finds a file-local function whose name another file of the
# batch defines or calls, where a call could pick the other one.
set(SONVERO_PCH_CORE <QString> <QStringList> <QByteArray> <QList> <QHash> <QDir> <QFile> <QFileInfo> <QObject>
  <QCoreApplication> <QTimer> <QThread> <QLocale>
  <algorithm> <atomic> <chrono> <cmath> <cstring> <functional> <memory> <mutex> <thread> <vector>)
set(SONVERO_PCH_WIDGETS <QApplication> <QWidget> <QDialog> <QLabel> <QPushButton> <QLineEdit> <QComboBox>
  <QCheckBox> <QMenu> <QHeaderView> <QVBoxLayout> <QHBoxLayout>)
set(SONVERO_PCH_MIN_FILES 12)
option(SONVERO_PCH "Precompile the common headers of the larger libraries" ON)
option(SONVERO_UNITY "Compile libraries and test files in batches (unity builds)" ON)
set(SONVERO_UNITY_BATCH 8)

function(sonvero_unity target)
  if(SONVERO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SONVERO_UNITY_BATCH})
    # A fixture in a file's anonymous namespace is fine; in a batch GCC takes
    # the file for a header and warns of it.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

function(sonvero_precompile target widgets files)
  list(LENGTH files count)
  if(NOT SONVERO_PCH OR count LESS SONVERO_PCH_MIN_FILES)
    return()
  endif()
  set(headers ${SONVERO_PCH_CORE})
  if(widgets)
    list(APPEND headers ${SONVERO_PCH_WIDGETS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# sonvero_library(<target> LIBS <libs...>)
# One static library per folder: every .cpp/.h directly in the calling folder.
# A folder that holds headers only yet becomes an interface library.
function(sonvero_library target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB cpp CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(cpp)
    add_library(${target} STATIC ${cpp} ${headers})
    sonvero_moc_follows_file_list(${target} "${cpp};${headers}")
    sonvero_unity(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    if("Qt6::Widgets" IN_LIST ARG_LIBS)
      sonvero_precompile(${target} ON "${cpp}")
    else()
      sonvero_precompile(${target} OFF "${cpp}")
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# sonvero_test(<target> LABEL <area> [WIDGETS] [SERIAL <gtest filter>] LIBS <libs...>)
# One test executable per library target: every *_test.cpp in the calling folder.
# WIDGETS suites run with a QApplication on the offscreen platform, the others
# with a QCoreApplication. SONVERO_STAGE_DIR names the staged program folder.
# Tests that SERIAL matches run while no other test runs: they judge what a
# sound server outside our process makes of our timing, which a loaded
# machine would change.
function(sonvero_test target)
  cmake_parse_arguments(ARG "WIDGETS" "LABEL;SERIAL" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${target} ${sources} ${headers})
  sonvero_moc_follows_file_list(${target} "${sources};${headers}")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${target} PRIVATE SONVERO_STAGE_DIR="${SONVERO_STAGE_DIR}")
  if(ARG_WIDGETS)
    set(main sv_testmain_widgets)
  else()
    set(main sv_testmain_core)
  endif()
  target_link_libraries(${target} PRIVATE ${main} ${ARG_LIBS} GTest::gmock)
  # Each suite runs in a process of its own. A position-dependent executable
  # starts without relocating itself, which is a third of an empty process's
  # start under the sanitizers.
  target_link_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-no-pie>)
  sonvero_unity(${target})
  sonvero_add_suites(${target} LABEL ${ARG_LABEL} SERIAL "${ARG_SERIAL}" TIME_LIMIT 120
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

# sonvero_add_suites(<target> LABEL <area> [SERIAL <gtest filter>] TIME_LIMIT <s> [ENVIRONMENT <VAR=value...>])
# One ctest test per GoogleTest suite of the executable, listed when ctest
# starts (cmake/SonveroAddSuites.cmake). Under the sanitizers a test
# process's start and end cost about half a second, which run once per
# suite instead of once per test. Each test still gets TIME_LIMIT seconds:
# the test main ends the process, naming the test, when one runs longer.
function(sonvero_add_suites target)
  cmake_parse_arguments(ARG "" "LABEL;SERIAL;TIME_LIMIT" "ENVIRONMENT" ${ARGN})
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(SV_EXE [==[$<TARGET_FILE:${target}>]==])
set(SV_CTEST_FILE [==[${ctest_file}]==])
set(SV_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(SV_SERIAL [==[${ARG_SERIAL}]==])
set(SV_TIME_LIMIT ${ARG_TIME_LIMIT})
set(SV_LABELS [==[${ARG_LABEL}]==])
set(SV_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/SonveroAddSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Adds each named subfolder that has a CMakeLists.txt; folders appear as the
# work reaches them.
function(sonvero_subdirs)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
