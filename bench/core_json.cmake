# JSON reader and writer against RapidJSON (DOM) and nlohmann::json on the same texts.
if(TARGET qx_core)
  find_path(QX_RAPIDJSON_INCLUDE rapidjson/document.h)
  find_package(nlohmann_json QUIET)
  if(QX_RAPIDJSON_INCLUDE AND nlohmann_json_FOUND)
    add_executable(core_json_bench ${CMAKE_CURRENT_SOURCE_DIR}/core_json_bench.cpp)
    target_include_directories(core_json_bench PRIVATE ${QX_RAPIDJSON_INCLUDE})
    target_link_libraries(core_json_bench PRIVATE qx_core nlohmann_json::nlohmann_json benchmark::benchmark
                                                  Threads::Threads)
  else()
    message(WARNING "core_json_bench needs rapidjson-dev and nlohmann-json3-dev")
  endif()
endif()
