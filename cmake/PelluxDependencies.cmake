# Every dependency comes from Debian's packages (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(fmt REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(pellux_asio INTERFACE)
target_include_directories(pellux_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(pellux_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(pellux_asio INTERFACE Threads::Threads)

find_program(PELLUX_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
find_program(PELLUX_NODE node REQUIRED)
