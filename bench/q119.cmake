# quillow119's ROM dump through the whole program stack.
quillow_add_bench(bench_q119_dump CORE quillow119_core ${CMAKE_CURRENT_SOURCE_DIR}/q119_dump.cpp
                  ${CMAKE_CURRENT_SOURCE_DIR}/dump_support.cpp)
