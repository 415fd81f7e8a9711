# The SQL callback stand-in the session tests load.
add_library(kvsql_stub MODULE ${CMAKE_CURRENT_LIST_DIR}/../support/sql_stub/sql_stub.cpp)
set_target_properties(kvsql_stub PROPERTIES PREFIX "" OUTPUT_NAME kvsqlstub
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sql_stub)
# The same without the three entry points.
add_library(kvsql_bare MODULE ${CMAKE_CURRENT_LIST_DIR}/../support/sql_stub/sql_stub.cpp)
target_compile_definitions(kvsql_bare PRIVATE KV_SQL_STUB_BARE)
set_target_properties(kvsql_bare PROPERTIES PREFIX "" OUTPUT_NAME kvsqlbare
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sql_stub)
add_dependencies(test_${folder} kvsql_stub kvsql_bare)
target_compile_definitions(test_${folder} PRIVATE
  KV_SQL_STUB_PATH="$<TARGET_FILE:kvsql_stub>" KV_SQL_BARE_PATH="$<TARGET_FILE:kvsql_bare>")
# Where the tests find the data files beside them (the matrix tables).
target_compile_definitions(test_${folder} PRIVATE KV_TABLEAPI_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
# SQLite, when installed, answers the criteria tests' WHERE clauses.
find_package(SQLite3 QUIET)
if(SQLite3_FOUND)
  target_link_libraries(test_${folder} PRIVATE SQLite::SQLite3)
  target_compile_definitions(test_${folder} PRIVATE KV_HAVE_SQLITE=1)
endif()
