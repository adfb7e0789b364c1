# Dump of a 128 Mbit cartridge through the whole program stack.
quillow_add_bench(bench_dump ${CMAKE_CURRENT_SOURCE_DIR}/transfer_dump.cpp
                  ${CMAKE_CURRENT_SOURCE_DIR}/dump_support.cpp)
