# Fundamentals sources: the SEC ticker file against simdjson's DOM walk of the same members,
# the filing feed and a 1 MB RSS feed against expat collecting the same fields, a 20,000-print
# options answer and 15,000 positioning rows against their own JSON parse.
if(TARGET qx_fund_sources)
  find_package(EXPAT QUIET)
  find_package(simdjson QUIET)
  if(EXPAT_FOUND AND simdjson_FOUND)
    add_executable(fund_sources_bench ${CMAKE_CURRENT_SOURCE_DIR}/fund_sources_bench.cpp)
    target_link_libraries(fund_sources_bench PRIVATE qx_fund_sources EXPAT::EXPAT simdjson::simdjson
                                                     benchmark::benchmark)
  endif()
endif()
