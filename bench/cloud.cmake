norvo_benchmark(cloud_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cloud_bench.cpp
  DEPS norvo_cloud OpenSSL::SSL EXPAT::EXPAT nlohmann_json::nlohmann_json)
