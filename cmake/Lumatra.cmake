# Compiler settings shared by every target of the project.
add_library(lumatra_options INTERFACE)
target_compile_options(lumatra_options INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-unused-parameter
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
if(LUMATRA_WERROR)
  target_compile_options(lumatra_options INTERFACE -Werror)
endif()
if(LUMATRA_SANITIZE)
  target_compile_options(lumatra_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(lumatra_options INTERFACE -fsanitize=address,undefined)
endif()
if(LUMATRA_TSAN)
  target_compile_options(lumatra_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(lumatra_options INTERFACE -fsanitize=thread)
endif()
target_compile_definitions(lumatra_options INTERFACE
  QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY QT_USE_QSTRINGBUILDER)
# Every program and test links the subsystems' library, so a change to one
# file of it relinks them all: lld does that with their debug information
# several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld LUMATRA_HAVE_LLD)
if(LUMATRA_HAVE_LLD)
  target_link_options(lumatra_options INTERFACE -fuse-ld=lld)
endif()

# Headers nearly every file of a target includes, compiled once per target
# (a precompiled header) instead of once per file. Only stable system and Qt
# headers: a project header here would make every file rebuild when it changes.
set(LUMATRA_PCH_STANDARD
  <algorithm> <atomic> <cstdint> <cstring> <functional> <map> <memory> <mutex>
  <optional> <string> <thread> <utility> <vector>)
set(LUMATRA_PCH_QT
  <QByteArray> <QDir> <QFile> <QFileInfo> <QList> <QObject> <QRegularExpression>
  <QString> <QStringList> <QTimer> <QDBusConnection> <QDBusMessage>)
set(LUMATRA_PCH_WIDGETS
  <QDialog> <QHBoxLayout> <QLabel> <QPushButton> <QVBoxLayout> <QWidget>)
set(LUMATRA_PCH_TEST
  <gtest/gtest.h> <QCoreApplication> <QElapsedTimer> <QProcess> <QTemporaryDir> <QThread>)

# clang writes the header files' times into a precompiled header and refuses
# one that ccache restored beside newer headers; without the times it is
# reused like any other result.
target_compile_options(lumatra_options INTERFACE
  "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")

# Adds a GoogleTest executable made of every *_test.cpp in a folder of tests/,
# registered with CTest under the folder's name.
function(lumatra_test_folder name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE lumatra_testsupport)
  # Every test program uses the test support's precompiled header.
  target_precompile_headers(test_${name} REUSE_FROM lumatra_testsupport)
  add_test(NAME ${name} COMMAND test_${name})
  # Tests find the programs they start through these definitions.
  target_compile_definitions(test_${name} PRIVATE
    LUMATRA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    LUMATRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LUMATRA_PLATFORM=sim"
    TIMEOUT 600)
endfunction()
