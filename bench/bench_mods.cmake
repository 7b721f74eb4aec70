# The inflater is measured next to zlib on the same stream.
find_package(ZLIB REQUIRED)
target_link_libraries(bench_mods PRIVATE ZLIB::ZLIB)
