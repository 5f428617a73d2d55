# quorvan.node: the binding over the library.

find_program(NODE node REQUIRED)
file(REAL_PATH ${NODE} node_path)
cmake_path(GET node_path PARENT_PATH node_folder)
find_path(NODE_API_HEADERS node_api.h HINTS ${node_folder}/../include PATH_SUFFIXES node REQUIRED)

# js/classes/**/zip_crc.cpp holds `defineZipCrc`. The list of these calls is written here, so that a new
# class edits no shared file.
file(GLOB_RECURSE class_sources CONFIGURE_DEPENDS src/js/classes/*.cpp)
set(declarations "")
set(calls "")
foreach(source IN LISTS class_sources)
  file(STRINGS ${source} definitions REGEX "^void define[A-Za-z0-9]+\\(Module&")
  foreach(definition IN LISTS definitions)
    string(REGEX MATCH "define[A-Za-z0-9]+" name "${definition}")
    string(APPEND declarations "void ${name}(Module&);\n")
    string(APPEND calls "  ${name}(module);\n")
  endforeach()
endforeach()
file(CONFIGURE OUTPUT all_classes.cpp CONTENT
  "namespace quorvan::js {\nclass Module;\n${declarations}void defineAllClasses(Module& module) {\n${calls}}\n}\n")

file(GLOB frame_sources CONFIGURE_DEPENDS src/js/frame/*.cpp)
add_library(quorvan MODULE ${frame_sources} ${class_sources} ${PROJECT_BINARY_DIR}/all_classes.cpp)
quorvan_configure(quorvan)
target_include_directories(quorvan SYSTEM PRIVATE ${NODE_API_HEADERS})
target_link_libraries(quorvan PRIVATE quorvan_library)
# The package carries libbz2 beside the module (see scripts/pack_prebuilt.sh).
set_target_properties(quorvan PROPERTIES PREFIX "" SUFFIX .node DEFINE_SYMBOL "" BUILD_RPATH "\$ORIGIN")

# Node exports OpenSSL's and zlib's symbols, so ours stay hidden. The code stays mapped and its statics
# alive for as long as the process, since a worker may be using them (see js/frame/entry.cpp).
target_link_options(quorvan PRIVATE
  LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map LINKER:-z,nodelete LINKER:--wrap=__cxa_atexit)

# A module may leave symbols undefined, for Node to supply. Any but Node-API's is a mistake.
if(NOT QUORVAN_SANITIZERS)
  add_custom_command(TARGET quorvan POST_BUILD
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check_imports.sh $<TARGET_FILE:quorvan>)
endif()
