# Figures of the device link.
quillow_add_bench(bench_link link_bench.cpp)
