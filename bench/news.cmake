# News reading: the feed reader against expat collecting the same fields, and tag matching.
if(TARGET qx_news)
  find_package(EXPAT QUIET)
  if(EXPAT_FOUND)
    add_executable(news_document_bench ${CMAKE_CURRENT_SOURCE_DIR}/news_document_bench.cpp)
    target_link_libraries(news_document_bench PRIVATE qx_news EXPAT::EXPAT benchmark::benchmark)
  endif()
endif()
