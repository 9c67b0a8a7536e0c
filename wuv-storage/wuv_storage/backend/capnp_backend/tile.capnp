# The layout of every stored tile: one packed message per tile object. Field
# positions, sizes and union tags are fixed by tiles already stored, so the
# ordinals inside each union run in tag order and no field may move.
@0xfabee6eebc0a4cb0;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("wuv_storage::backend::capnp_backend::schema");

struct TileMessage {
  schemaVersion @0 :UInt16;
  content :union {
    property    @1 :PropertyValueSet;
    geometry    @2 :TileGeometry;
    regionFlags @3 :FlagTileBytes;
    nodeFlags   @4 :FlagTileBytes;
    splitNodes  @5 :SplitNodes;
    splitFace   @6 :SplitFaceCells;
  }
}

struct TileGeometry {
  union {
    points   @0 :PointArrays;
    mesh     @1 :MeshArrays;
    # Tag 2 exists in the format but is never written and never accepted.
    reserved @2 :AnyPointer;
  }
}

struct PointArrays {
  x @0 :List(Float64);
  y @1 :List(Float64);
  z @2 :List(Float64);
}

struct MeshArrays {
  # Stored codes: 0 triangle, 1 line segment, 2 tetrahedron.
  primitiveKind @0 :UInt16;
  vertices      @1 :PointArrays;
  primitives    @2 :List(List(UInt64));
  idList :union {
    noIds @3 :Void;
    ids   @4 :List(UInt64);
  }
}

struct PropertyValueSet {
  union {
    int64Dense         @0 :Int64Dense;
    float64Dense       @1 :Float64Dense;
    boolDense          @2 :BoolDense;
    int64Sparse        @3 :Int64Sparse;
    float64Sparse      @4 :Float64Sparse;
    boolSparse         @5 :BoolSparse;
    stringSparse       @6 :StringSparse;
    stringValues       @7 :StringValues;
    int64ArraySparse   @8 :Int64ArraySparse;
    float64ArraySparse @9 :Float64ArraySparse;
    float32ArraySparse @10 :Float32ArraySparse;
    boolArraySparse    @11 :BoolArraySparse;
    float32Dense       @12 :Float32Dense;
    float32Sparse      @13 :Float32Sparse;
  }
}

struct Int64Dense   { noDataValue @0 :Int64;   values @1 :List(Int64); }
struct Float64Dense { noDataValue @0 :Float64; values @1 :List(Float64); }
struct BoolDense    { noDataValue @0 :Bool;    values @1 :List(Bool); }
struct Float32Dense { noDataValue @0 :Float32; values @1 :List(Float32); }

struct Int64Entry   { index @0 :UInt32; value @1 :Int64; }
struct Float64Entry { index @0 :UInt32; value @1 :Float64; }
struct BoolEntry    { index @0 :UInt32; value @1 :Bool; }
struct Float32Entry { index @0 :UInt32; value @1 :Float32; }
struct TextEntry        { index @0 :UInt32; value @1 :Text; }
struct Int64ListEntry   { index @0 :UInt32; value @1 :List(Int64); }
struct Float64ListEntry { index @0 :UInt32; value @1 :List(Float64); }
struct Float32ListEntry { index @0 :UInt32; value @1 :List(Float32); }
struct BoolListEntry    { index @0 :UInt32; value @1 :List(Bool); }

struct Int64Sparse        { fullCount @0 :UInt32; entries @1 :List(Int64Entry); }
struct Float64Sparse      { fullCount @0 :UInt32; entries @1 :List(Float64Entry); }
struct BoolSparse         { fullCount @0 :UInt32; entries @1 :List(BoolEntry); }
struct Float32Sparse      { fullCount @0 :UInt32; entries @1 :List(Float32Entry); }
struct StringSparse       { fullCount @0 :UInt32; entries @1 :List(TextEntry); }
struct Int64ArraySparse   { fullCount @0 :UInt32; entries @1 :List(Int64ListEntry); }
struct Float64ArraySparse { fullCount @0 :UInt32; entries @1 :List(Float64ListEntry); }
struct Float32ArraySparse { fullCount @0 :UInt32; entries @1 :List(Float32ListEntry); }
struct BoolArraySparse    { fullCount @0 :UInt32; entries @1 :List(BoolListEntry); }

struct StringValues {
  union {
    table @0 :StringTable;
    plain @1 :PlainStrings;
  }
}
struct StringTable  { noDataIndex @0 :UInt32; strings @1 :List(Text); indexes @2 :List(UInt32); }
struct PlainStrings { values @0 :List(Text); noDataValue @1 :Text; }

struct FlagTileBytes { bytes @0 :List(UInt8); }

struct SplitNodes {
  indices      @0 :List(UInt64);
  destinations @1 :PointArrays;
  shiftedCells @2 :List(Bool);
}

enum FaceOrientation { uPlus @0; uMinus @1; vPlus @2; vMinus @3; wPlus @4; wMinus @5; }

struct SplitFaceCells {
  cellIndices      @0 :List(UInt64);
  cellOrientations @1 :List(FaceOrientation);
}
