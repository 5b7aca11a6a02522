norvo_benchmark(push_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/push_bench.cpp DEPS norvo_push_component OpenSSL::Crypto)
