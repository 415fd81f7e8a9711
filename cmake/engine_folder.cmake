# kv_engine_folder(NAME): an object library of every .cpp in the calling
# folder (new files are picked up at the next build).
function(kv_engine_folder name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/folder_${name}.cpp)
    file(WRITE ${placeholder} "// ${name}: nothing built here yet\n")
    set(sources ${placeholder})
  endif()
  add_library(kv_${name} OBJECT ${sources})
  target_include_directories(kv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(kv_${name} PUBLIC kvplatform ZLIB::ZLIB)
endfunction()
