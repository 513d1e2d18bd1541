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

# Adds a GoogleTest executable made of every *_test.cpp in a folder of tests/,
# registered with CTest under the folder's name.
function(lumatra_test_folder name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE lumatra_testsupport)
  add_test(NAME ${name} COMMAND test_${name})
  # Tests find the programs they start through these definitions.
  target_compile_definitions(test_${name} PRIVATE
    LUMATRA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    LUMATRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LUMATRA_PLATFORM=sim"
    TIMEOUT 600)
endfunction()
