# wuv_proto_sources(<out-var> <proto files>...)
#
# Runs protoc at build time on the given .proto files (paths relative to the
# current source folder, which is also the import root) and sets <out-var> to
# the generated .pb.cc files. Generated code lands in the current build folder,
# which callers add to their include path.
function(wuv_proto_sources out_var)
  set(generated "")
  foreach(proto IN LISTS ARGN)
    get_filename_component(abs "${proto}" ABSOLUTE)
    file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${abs}")
    string(REGEX REPLACE "\\.proto$" "" stem "${rel}")
    set(cc "${CMAKE_CURRENT_BINARY_DIR}/${stem}.pb.cc")
    set(h "${CMAKE_CURRENT_BINARY_DIR}/${stem}.pb.h")
    add_custom_command(
      OUTPUT "${cc}" "${h}"
      COMMAND protobuf::protoc
              --cpp_out "${CMAKE_CURRENT_BINARY_DIR}"
              -I "${CMAKE_CURRENT_SOURCE_DIR}"
              "${abs}"
      DEPENDS "${abs}" protobuf::protoc
      COMMENT "protoc ${rel}"
      VERBATIM)
    list(APPEND generated "${cc}")
  endforeach()
  set(${out_var} "${generated}" PARENT_SCOPE)
endfunction()
