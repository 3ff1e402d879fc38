include(GoogleTest)

# pellux_proto_library(NAME PROTO) generates C++ messages and the gRPC stub of
# one .proto file into the build tree and wraps them in a static library.
function(pellux_proto_library name proto)
  get_filename_component(proto_abs ${proto} ABSOLUTE)
  get_filename_component(proto_dir ${proto_abs} DIRECTORY)
  get_filename_component(proto_stem ${proto_abs} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(srcs ${out}/${proto_stem}.pb.cc ${out}/${proto_stem}.grpc.pb.cc)
  set(hdrs ${out}/${proto_stem}.pb.h ${out}/${proto_stem}.grpc.pb.h)
  add_custom_command(
    OUTPUT ${srcs} ${hdrs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND protobuf::protoc
      --proto_path=${proto_dir}
      --cpp_out=${out}
      --grpc_out=${out}
      --plugin=protoc-gen-grpc=${PELLUX_GRPC_CPP_PLUGIN}
      ${proto_abs}
    DEPENDS ${proto_abs} protobuf::protoc
    COMMENT "Generating code from ${proto_stem}.proto")
  add_library(${name}_generated STATIC ${srcs})
  # Generated code is not ours to warn about.
  target_compile_options(${name}_generated PRIVATE -w)
  target_include_directories(${name}_generated SYSTEM PUBLIC ${out})
  target_link_libraries(${name}_generated PUBLIC protobuf::libprotobuf gRPC::grpc++)
endfunction()

# Platform code, one rule and one shape. What differs between macOS and Linux
# sits in a unit's platform/ folder: platform/foo.h declares one abstract class
# and the one function that gives this build's implementation of it, and
# foo_linux.cc and foo_mac.cc (or foo_mac.mm) each define both, with
# foo_linux.h only where a test needs the concrete type (their tests
# foo_linux_test.cc, foo_mac_test.cc). The function is `const Foo& foo()` for
# an implementation that keeps no state of its own and lives for the process,
# or `std::unique_ptr<Foo> make_foo(...)` for one built from the caller's
# collaborators or holding state. The build picks the files of the platform it
# builds for and drops the others; the code around them sees only the
# interface and never asks which platform it runs on, so neither an accessor
# nor a class is wrapped in #if. Every source list, explicit or globbed,
# passes through pellux_platform_sources, which is the only place that
# decision is made. A difference of one line inside a function may stay an
# #if where a file of its own would hold nothing else. A test that includes a
# platform's own headers is a foo_linux_test.cc or foo_mac_test.cc.
if(APPLE)
  set(PELLUX_PLATFORM mac)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(PELLUX_PLATFORM linux)
else()
  message(FATAL_ERROR "unsupported platform ${CMAKE_SYSTEM_NAME}")
endif()

# pellux_platform_sources(VAR files...) keeps the files that belong in a build
# for this platform: every file without a platform suffix, and the files of
# this platform.
function(pellux_platform_sources var)
  set(files ${ARGN})
  set(others linux mac)
  list(REMOVE_ITEM others ${PELLUX_PLATFORM})
  foreach(other ${others})
    list(FILTER files EXCLUDE REGEX "_${other}(_test)?\\.(cc|mm|h)$")
  endforeach()
  if(NOT PELLUX_PLATFORM STREQUAL "mac")
    list(FILTER files EXCLUDE REGEX "\\.mm$")
  endif()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# pellux_unit_sources(VAR DIR [EXCLUDE regex...]) lists the non-test sources
# of one unit folder for this platform, leaving out those whose path relative
# to DIR matches one of the regular expressions. Matching the relative path
# keeps the folders the checkout happens to sit in (say, one named "test")
# out of the decision.
function(pellux_unit_sources var dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE")
  file(GLOB_RECURSE all CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.cc ${dir}/*.mm)
  list(FILTER all EXCLUDE REGEX "_test\\.cc$")
  foreach(pattern ${arg_EXCLUDE})
    list(FILTER all EXCLUDE REGEX "${pattern}")
  endforeach()
  list(TRANSFORM all PREPEND ${dir}/)
  pellux_platform_sources(all ${all})
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# pellux_unit_tests(NAME DIR LIBS...) builds every *_test.cc below DIR into one
# GoogleTest program and registers its tests with CTest, one entry a case.
# Suites named "Sandboxed*" need the product's fixed locations: they are left
# out here and run in the unit's own entry "<NAME without _tests>.sandboxed",
# inside tests/sandbox/run; configuring fails when a unit has such suites but
# no such entry, so that none is left out unseen.
function(pellux_unit_tests name dir)
  if(NOT PELLUX_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  pellux_platform_sources(tests ${tests})
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    TEST_FILTER "-Sandboxed*"
    PROPERTIES ENVIRONMENT "PELLUX_SOURCE_DIR=${PROJECT_SOURCE_DIR};PELLUX_BINARY_DIR=${PROJECT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
  foreach(file ${tests})
    file(STRINGS ${file} sandboxed REGEX "^(TEST|TEST_F|TEST_P)\\(Sandboxed")
    if(sandboxed)
      string(REGEX REPLACE "_tests$" ".sandboxed" entry ${name})
      # Checked once the unit's CMakeLists.txt has run (DEFER would read the
      # variables only then: EVAL puts their values in now).
      cmake_language(EVAL CODE "cmake_language(DEFER CALL _pellux_require_test [[${entry}]] [[${file}]])")
      break()
    endif()
  endforeach()
endfunction()

function(_pellux_require_test entry file)
  if(NOT TEST ${entry})
    message(FATAL_ERROR "${file} has a Sandboxed* suite, which only the test ${entry} runs; "
                        "register it (see pellux_unit_tests)")
  endif()
endfunction()

# pellux_layer(NAME SOURCES files... [HEADERS files...] [PUBLIC libs...]
#              [PRIVATE libs...]) makes the static library NAME of a layer that
# may use only the libraries it names, from the files of this platform. The
# build checks that twice:
# - configuring fails when a file of the layer includes a header of the same
#   folder tree ("common/...") that is neither the layer's own nor that of a
#   layer it names;
# - every object of the layer also goes into a shared library NAME_boundary
#   linked with --no-undefined against those libraries alone, so a call into
#   a layer above fails to link.
function(pellux_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;HEADERS;PUBLIC;PRIVATE")
  pellux_platform_sources(arg_SOURCES ${arg_SOURCES})
  pellux_platform_sources(arg_HEADERS ${arg_HEADERS})
  add_library(${name}_objects OBJECT ${arg_SOURCES})
  target_include_directories(${name}_objects PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name}_objects PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})

  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})

  # What the layer's files may include: their own files and those of the
  # layers below, as include paths relative to src/.
  file(RELATIVE_PATH unit ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(own ${arg_SOURCES} ${arg_HEADERS})
  set(allowed ${own})
  list(TRANSFORM allowed PREPEND "${unit}/")
  foreach(dep ${arg_PUBLIC} ${arg_PRIVATE})
    get_property(below GLOBAL PROPERTY PELLUX_LAYER_ALLOWED_${dep})
    list(APPEND allowed ${below})
  endforeach()
  set_property(GLOBAL PROPERTY PELLUX_LAYER_ALLOWED_${name} ${allowed})
  foreach(f ${own})
    # Configure again when the file changes, so that a new include is checked.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${f} includes REGEX "^#include \"${unit}/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      if(NOT included IN_LIST allowed)
        message(FATAL_ERROR "${unit}/${f} (layer ${name}) includes ${included}, "
                            "which is neither in its layer nor in a layer below")
      endif()
    endforeach()
  endforeach()

  if(PELLUX_CHECK_LAYERS)
    add_library(${name}_boundary SHARED $<TARGET_OBJECTS:${name}_objects>)
    target_link_libraries(${name}_boundary PRIVATE ${arg_PUBLIC} ${arg_PRIVATE})
    target_link_options(${name}_boundary PRIVATE LINKER:--no-undefined)
  endif()
endfunction()
