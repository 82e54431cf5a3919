# All dependencies come from Debian packages (scripts/install_deps.sh installs them).
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)

find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_library(LIBDEFLATE_LIBRARY deflate REQUIRED)
add_library(squashling_libdeflate INTERFACE)
target_include_directories(squashling_libdeflate SYSTEM INTERFACE ${LIBDEFLATE_INCLUDE_DIR})
target_link_libraries(squashling_libdeflate INTERFACE ${LIBDEFLATE_LIBRARY})

# libzopfli only: the PNG work is ours, so libzopflipng is never linked.
find_path(ZOPFLI_INCLUDE_DIR zopfli/zopfli.h REQUIRED)
find_library(ZOPFLI_LIBRARY NAMES zopfli REQUIRED)
add_library(squashling_zopfli INTERFACE)
target_include_directories(squashling_zopfli SYSTEM INTERFACE ${ZOPFLI_INCLUDE_DIR})
target_link_libraries(squashling_zopfli INTERFACE ${ZOPFLI_LIBRARY} m)
