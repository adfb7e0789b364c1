# Writing an 8 MiB image into the 64 Mbit flash cartridge through the whole program.
quillow_add_bench(bench_flash ${CMAKE_CURRENT_SOURCE_DIR}/flash_write.cpp
                  ${CMAKE_CURRENT_SOURCE_DIR}/dump_support.cpp)
