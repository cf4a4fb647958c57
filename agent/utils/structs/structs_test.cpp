/*
 * Tests the layer in structs.h that treats a type as a record, given a StructFields function
 * returning a tuple of Def entries. Each Def gives a declared name, a tag string, a reference to
 * the member, and optional exported and embedded flags. Each test builds a small record and passes
 * it to New, Map, Values, IsZero, HasZero, IsStruct or ConfigTable, then checks how the tag
 * options "omitempty", "omitnested", "flatten", "string" and "-" shape the result. ConfigTable
 * turns a Mapping into config::Value tables and fails with a key-prefixed message. Death tests
 * expect missing names and non-record values to abort.
 */
#include "agent/utils/structs/structs.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace tyvo::structs {
namespace {

using config::Value;

// Both fields are optional and "omitempty", so an Inner with neither set maps to nothing; several
// tests rely on such a record staying itself instead of becoming an empty map.
struct Inner {
  std::optional<std::int32_t> Count;
  std::optional<std::string> Label;
};
// Each Def pairs the declared name with the tag and the member it reads and writes; Names and
// Fields report fields in this tuple's order.
inline auto StructFields(Inner& r) {
  return std::tuple(Def{"Count", "count,omitempty", r.Count}, Def{"Label", "label,omitempty", r.Label});
}

// With the "string" tag option, Map and Values store the text from String() instead of the record,
// so "when" becomes "stamped".
struct Stamp {
  std::string String() const { return "stamped"; }
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// One member for each tag option and value shape that Map and Values treat differently.
struct Outer {
  std::int32_t Num = 0;
  std::optional<std::int32_t> Opt;
  std::optional<std::int32_t> Absent;
  std::optional<Inner> Nested;
  std::vector<Inner> Items;
  std::vector<std::string> Texts;
  std::map<std::string, Inner> ByName;
  std::int32_t Zero = 0;
  Inner Flat;
  Stamp When;
  std::string Ignored = "x";
  std::string hidden = "secret";
};
// Texts has an empty tag, so its key is the declared name "Texts". ",flatten" gives Flat no key;
// its fields join the outer map. The trailing false marks hidden as not exported: Map and Values
// skip it, Names still lists it, and Set refuses it.
inline auto StructFields(Outer& r) {
  return std::tuple(Def{"Num", "num", r.Num}, Def{"Opt", "opt,omitempty", r.Opt},
                    Def{"Absent", "absent,omitempty", r.Absent}, Def{"Nested", "nested,omitempty", r.Nested},
                    Def{"Items", "items", r.Items}, Def{"Texts", "", r.Texts},
                    Def{"ByName", "byName,omitempty", r.ByName}, Def{"Zero", "zero,omitempty", r.Zero},
                    Def{"Flat", ",flatten", r.Flat}, Def{"When", "when,string", r.When}, Def{"Ignored", "-", r.Ignored},
                    Def{"hidden", "hidden", r.hidden, false});
}

TEST(StructsTest, MapHoldsPlainValuesOfNestedRecordsListsAndOptionals) {
  Outer record;
  record.Num = 7;
  record.Opt = 5;
  record.Nested = Inner{};  // present, but nothing in it to write
  // The second item's Count is absent and "omitempty" in Inner, so its map holds only "label".
  record.Items = {Inner{1, "a"}, Inner{std::nullopt, "b"}};
  record.Texts = {"vib0", "mag"};
  record.ByName = {{"first", Inner{2, std::nullopt}}};
  record.Flat.Label = "flat";

  // Absent and Zero are empty and "omitempty", so Map leaves them out; Ignored ("-") and hidden
  // (not exported) never appear.
  const Mapping map = Map(record);
  // The streamed type name shows up only when the assertion fails, which helps when Map returns
  // the optional instead of the int32.
  ASSERT_TRUE(map.at("opt").Is<std::int32_t>()) << "the value held, not the optional: " << map.at("opt").Type().name();
  EXPECT_EQ(*map.at("opt").If<std::int32_t>(), 5);
  EXPECT_TRUE(map.at("nested").Is<Inner>()) << "a record whose map is empty stays the record itself";
  EXPECT_TRUE(map.at("items").Is<List>()) << "a list of records becomes a list of maps";
  EXPECT_TRUE(map.at("items").If<List>()->at(0).Is<Mapping>());
  EXPECT_TRUE(map.at("Texts").Is<std::vector<std::string>>()) << "a list of texts stays the same list";
  EXPECT_TRUE(map.at("byName").If<Mapping>()->at("first").Is<Mapping>());

  // Map keeps Nested as an Inner, yet ConfigTable still writes it as an empty table. Flat's Label
  // lands at top level as "label", and When gives its String() text.
  Value::Table expected{
      {"num", 7},
      {"opt", 5},
      {"nested", Value::Table{}},
      {"items", Value::Array{Value(Value::Table{{"count", 1}, {"label", "a"}}), Value(Value::Table{{"label", "b"}})}},
      {"Texts", std::vector<std::string>{"vib0", "mag"}},
      {"byName", Value::Table{{"first", Value::Table{{"count", 2}}}}},
      {"label", "flat"},
      {"when", "stamped"},
  };
  EXPECT_EQ(ConfigTable(map).value_or({}), expected);
  // Passing a pointer to the record must give the same table as passing the record itself.
  EXPECT_EQ(ConfigTable(Map(&record)).value_or({}), expected);

  // FillMap writes the record's entries into an existing Mapping: keys the record lacks ("kept")
  // survive, and keys it has ("num": 0) are overwritten with its values (7).
  Mapping filled{{"kept", true}, {"num", 0}};
  New(record).FillMap(&filled);
  EXPECT_TRUE(*filled.at("kept").If<bool>());
  EXPECT_EQ(*filled.at("num").If<std::int32_t>(), 7);
  New(record).FillMap(nullptr);  // nothing to fill
}

// Exercises flatten on maps, omitnested on plain and optional records, and absent optionals with
// and without "omitempty".
struct Tagged {
  std::map<std::string, Inner> Groups;
  std::map<std::string, std::int32_t> Limits;
  Inner Kept;
  std::optional<Inner> KeptPresent;
  std::optional<std::int32_t> Unset;
  std::optional<std::int32_t> Skipped;
  std::optional<Inner> Empty;
};
// With ",flatten" on a map, the tag name "groups" is never used as a key. Each entry moves into
// the outer map under its own key, and a record entry becomes a map.
inline auto StructFields(Tagged& r) {
  return std::tuple(Def{"Groups", "groups,flatten", r.Groups}, Def{"Limits", ",flatten", r.Limits},
                    Def{"Kept", "kept,omitnested", r.Kept}, Def{"KeptPresent", "keptPresent,omitnested", r.KeptPresent},
                    Def{"Unset", "unset", r.Unset}, Def{"Skipped", "skipped,omitempty", r.Skipped},
                    Def{"Empty", "empty", r.Empty});
}

TEST(StructsTest, FlattenOmitnestedAndAbsentValues) {
  Tagged record;
  record.Groups = {{"g1", Inner{1, std::nullopt}}};
  record.Limits = {{"max", 3}};
  record.Kept.Count = 4;
  record.KeptPresent = Inner{5, std::nullopt};
  record.Empty = Inner{};

  const Mapping map = Map(record);
  // A flattened map's entries sit in the outer map, converted as a record's would be.
  EXPECT_FALSE(map.contains("groups"));
  // An empty name before ",flatten" does not fall back to the declared name either.
  EXPECT_FALSE(map.contains("Limits"));
  ASSERT_TRUE(map.contains("g1"));
  EXPECT_TRUE(map.at("g1").Is<Mapping>());
  ASSERT_TRUE(map.contains("max"));
  EXPECT_EQ(*map.at("max").If<std::int32_t>(), 3);
  // "omitnested" takes the record as it is; a present optional value gives the record it holds.
  ASSERT_TRUE(map.contains("kept"));
  ASSERT_TRUE(map.at("kept").Is<Inner>()) << map.at("kept").Type().name();
  EXPECT_EQ(map.at("kept").If<Inner>()->Count, 4);
  ASSERT_TRUE(map.contains("keptPresent"));
  EXPECT_EQ(map.at("keptPresent").If<Inner>()->Count, 5);
  // An absent optional value stays an absent value of its type unless "omitempty" leaves it out.
  ASSERT_TRUE(map.contains("unset"));
  ASSERT_TRUE(map.at("unset").Is<std::optional<std::int32_t>>()) << map.at("unset").Type().name();
  EXPECT_FALSE(map.at("unset").If<std::optional<std::int32_t>>()->has_value());
  EXPECT_FALSE(map.contains("skipped"));
  // Empty has no "omitempty", and its present Inner{} maps to nothing, so it stays the Inner
  // itself.
  EXPECT_TRUE(map.at("empty").Is<Inner>());

  // As configuration values: records are tables, an absent value is no key at all.
  EXPECT_EQ(ConfigTable(map).value_or({}), (Value::Table{{"g1", Value::Table{{"count", 1}}},
                                                         {"max", 3},
                                                         {"kept", Value::Table{{"count", 4}}},
                                                         {"keptPresent", Value::Table{{"count", 5}}},
                                                         {"empty", Value::Table{}}}));
}

// A type known only by its decoder table, whose keys are no declared names: no record.
struct Decoded {
  std::int32_t Num = 0;
};
// DecodeFields gives only a key "num", not a declared name, so IsStruct reports false for Decoded.
inline auto DecodeFields(Decoded& d) { return std::tuple(tyvo::Field{"num", d.Num}); }

// No tag here has "omitempty", so Map keeps absent Note and List as absent values, and ConfigTable
// then leaves them out.
struct Listed {
  std::int32_t Num = 0;
  std::optional<std::string> Note;
  std::optional<std::vector<Inner>> List;
};
inline auto StructFields(Listed& r) {
  return std::tuple(Def{"Num", "num", r.Num}, Def{"Note", "note", r.Note}, Def{"List", "list", r.List});
}

// NoForm has no StructFields, so a vector of them can be neither mapped as records nor written as
// configuration.
struct NoForm {};
struct WithNoForm {
  std::vector<NoForm> Things;
};
inline auto StructFields(WithNoForm& r) { return std::tuple(Def{"Things", "things", r.Things}); }

TEST(StructsTest, ConfigTables) {
  Listed listed;
  EXPECT_EQ(ConfigTable(Map(listed)).value_or({}), (Value::Table{{"num", 0}}))
      << "an absent value is no key; a zero number stays";
  // A present but empty list and an empty text are kept: "list" becomes an empty array and "note"
  // an empty string.
  listed.List = std::vector<Inner>{};
  listed.Note = "";
  EXPECT_EQ(ConfigTable(Map(listed)).value_or({}), (Value::Table{{"num", 0}, {"note", ""}, {"list", Value::Array{}}}));

  WithNoForm no_form;
  no_form.Things.resize(1);
  auto table = ConfigTable(Map(no_form));
  ASSERT_FALSE(table.ok());
  // ConfigTable fails instead of skipping, and the message is prefixed by the key where the
  // unconvertible value sits.
  EXPECT_EQ(table.error().message(), "things: a value of type NoForm has no configuration form");
}

TEST(StructsTest, ZeroValues) {
  Outer record;
  // Ignored and hidden start as "x" and "secret"; clearing them leaves every member at its zero
  // value.
  record.Ignored.clear();
  record.hidden.clear();
  EXPECT_TRUE(New(record).IsZero());
  record.Nested = Inner{};
  // Nested is present but every field inside it is zero, so the record still counts as zero.
  EXPECT_TRUE(New(record).IsZero()) << "a present record is tested field by field";
  EXPECT_TRUE(New(record).Field("Zero").IsZero());
  // A single field compares its own value with its type's zero value, and a present optional is
  // not an absent one.
  EXPECT_FALSE(New(record).Field("Nested").IsZero()) << "the field's own value is not its type's zero value";
}

// IsStruct is true only when the value is a record, one pointer to a record, or a present optional
// record.
TEST(StructsTest, OnlyRecordsAndOnePointerToOneAreStructs) {
  Outer record;
  Outer* pointer = &record;
  Outer* null = nullptr;
  std::optional<Outer> present = Outer{};
  std::optional<Outer> absent;
  Decoded decoded;
  EXPECT_TRUE(IsStruct(record));
  EXPECT_TRUE(IsStruct(pointer));
  EXPECT_TRUE(IsStruct(present));
  EXPECT_FALSE(IsStruct(absent)) << "leads to no record";
  EXPECT_FALSE(IsStruct(null)) << "leads to no record";
  EXPECT_FALSE(IsStruct(&pointer)) << "one level only";
  EXPECT_FALSE(IsStruct(5));
  EXPECT_FALSE(IsStruct(std::optional<int>(5)));
  EXPECT_FALSE(IsStruct(decoded)) << "a decoder table names keys, not the declared fields";
  // Record is the concept New requires, so New(5) would not compile.
  static_assert(!Record<int>, "New of a number does not build");
}

TEST(StructsTest, FieldsByDeclaredName) {
  Outer record;
  // FieldOk reports an unknown name with an empty optional, while Field aborts on it (checked
  // below).
  EXPECT_FALSE(New(record).FieldOk("Missing").has_value());
  // Tag reads the Def's tag string under the key "structs"; any other key gives an empty text.
  EXPECT_EQ(New(record).Field("Opt").Tag("structs"), "opt,omitempty");
  EXPECT_EQ(New(record).Field("Opt").Tag("json"), "");
  EXPECT_FALSE(New(record).Field("hidden").IsExported());
  EXPECT_DEATH(New(record).Field("Missing"), "field not found");
}

TEST(StructsTest, SetChecksTheFieldFirst) {
  Outer record;
  // Set checks for an unexported field first, then the kind, and only then whether the field can
  // be written.
  EXPECT_EQ(New(record).Field("hidden").Set(std::string("x")).message(), "field is not exported");
  // An optional field reports the kind "ptr", so a bare int32 is the wrong kind even though it
  // matches the held type.
  EXPECT_EQ(New(record).Field("Opt").Set(std::int32_t{1}).message(), "wrong kind. got: int32 want: ptr");
  const Outer& read_only = record;
  // A record reached through a const reference yields fields whose Set fails without writing.
  EXPECT_EQ(New(read_only).Field("Num").Set(std::int32_t{3}).message(), "field is not settable");

  ASSERT_TRUE(New(record).Field("Num").Set(std::int32_t{3}).ok());
  ASSERT_TRUE(New(record).Field("Opt").Set(std::optional<std::int32_t>(9)).ok());
  EXPECT_EQ(record.Num, 3);
  EXPECT_EQ(record.Opt, 9);
  // Zero() resets the field to its type's zero value, which for an optional means absent.
  ASSERT_TRUE(New(record).Field("Opt").Zero().ok());
  EXPECT_FALSE(record.Opt.has_value());
}

// All tags are empty, so only declared names matter here.
struct Settable {
  std::int32_t Int = 0;
  std::int64_t Long = 0;
  std::string Text;
  std::optional<std::int32_t> Opt;
};
inline auto StructFields(Settable& r) {
  return std::tuple(Def{"Int", "", r.Int}, Def{"Long", "", r.Long}, Def{"Text", "", r.Text}, Def{"Opt", "", r.Opt});
}

// Set converts only within a kind: text-like values go to a string, and any integer goes to an
// integer field of another width, but an optional of another held type is refused.
TEST(StructsTest, SetTakesAValueOfTheFieldsKind) {
  const char* pointer = "from a pointer";
  const struct {
    const char* name;
    const char* field;
    std::function<Error(Field)> set;
    std::string error;    // empty: set
    std::string text;     // Text after the call
    std::int64_t number;  // Long after the call
  } cases[] = {
      {"a literal to an integer", "Int", [](Field f) { return f.Set("x"); }, "wrong kind. got: string want: int32", "",
       0},
      {"a literal to a text", "Text", [](Field f) { return f.Set("literal"); }, "", "literal", 0},
      {"a text pointer to a text", "Text", [&](Field f) { return f.Set(pointer); }, "", "from a pointer", 0},
      {"a text view to a text", "Text", [](Field f) { return f.Set(std::string_view("view")); }, "", "view", 0},
      {"another type of the same kind", "Long", [](Field f) { return f.Set(7LL); }, "", "", 7},
      {"a pointer to another type", "Opt", [](Field f) { return f.Set(std::optional<bool>(true)); },
       "value of type optional<bool> is not assignable to type optional<int>", "", 0},
  };
  // A fresh record per case keeps one case's writes out of the next case's checks.
  for (const auto& c : cases) {
    Settable record;
    // An empty message means Set succeeded; a failed Set must also leave the record untouched.
    EXPECT_EQ(c.set(New(record).Field(c.field)).message(), c.error) << c.name;
    EXPECT_EQ(record.Text, c.text) << c.name;
    EXPECT_EQ(record.Long, c.number) << c.name;
    // No case targets Int or Opt successfully, so both keep their defaults in every case.
    EXPECT_EQ(record.Int, 0) << c.name;
    EXPECT_FALSE(record.Opt.has_value()) << c.name;
  }
}

struct Base {
  std::int32_t Id = 0;
};
// Base is the embedded record in Holder; Values expands it into its Id.
inline auto StructFields(Base& r) { return std::tuple(Def{"Id", "id", r.Id}); }

struct Holder {
  Outer In;
  Inner Kept;
  std::vector<std::string> Tags;
  std::int32_t N = 0;
  Inner Deep;
  Base Embedded;
  std::optional<Inner> Maybe;
};
// Holder's Def for Base passes true for exported and true for embedded, and its declared name
// "Base" differs from the member Embedded. In is tagged "-", so every walk skips it.
inline auto StructFields(Holder& r) {
  return std::tuple(Def{"In", "-", r.In}, Def{"Kept", "kept,omitnested", r.Kept},
                    Def{"Tags", "tags,omitnested", r.Tags}, Def{"N", "n", r.N}, Def{"Deep", "deep", r.Deep},
                    Def{"Base", "base", r.Embedded, true, true}, Def{"Maybe", "maybe", r.Maybe});
}

// Wrap's Def for O has no "-", so O's field list is built without the Outer tag key that hides
// Ignored.
struct Wrap {
  Outer O;
};
inline auto StructFields(Wrap& r) { return std::tuple(Def{"O", "o", r.O}); }

// Keeps the fields' order, so comparisons check order as well as names.
std::vector<std::string_view> NamesOf(const std::vector<Field>& fields) {
  std::vector<std::string_view> names;
  for (const Field& f : fields) names.push_back(f.Name());
  return names;
}

TEST(StructsTest, OmitnestedTakesTheValueAsItIs) {
  Holder record;
  record.Kept.Count = 1;
  record.Tags = {"a"};
  record.Deep.Label = "d";
  // Values: the nested record without "omitnested" gives its own values; with it, the record.
  // Deep's absent Count is "omitempty" in Inner.
  const std::vector<std::any> values = Values(record);
  // Six values: Kept whole, Tags whole, N, Deep's Label only, Base's Id, and Maybe still absent.
  // In is dropped by "-".
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(std::any_cast<Inner>(values[0]).Count, 1);
  EXPECT_EQ(std::any_cast<std::vector<std::string>>(values[1]), std::vector<std::string>{"a"});
  EXPECT_EQ(std::any_cast<std::int32_t>(values[2]), 0);
  EXPECT_EQ(std::any_cast<std::optional<std::string>>(values[3]), "d");
  EXPECT_EQ(std::any_cast<std::int32_t>(values[4]), 0);
  EXPECT_FALSE(std::any_cast<std::optional<Inner>>(values[5]).has_value());
}

TEST(StructsTest, ValuesFollowTheTagOptions) {
  Outer record;
  record.Num = 7;
  record.Opt = 5;
  record.Nested = Inner{3, "n"};
  // Values also accepts a pointer and walks the record it leads to.
  const std::vector<std::any> values = Values(&record);
  // Num, Opt, Nested's Count and Label, Items, Texts, When; Absent, ByName, Zero and Flat's two
  // fields are empty and "omitempty"; Ignored is "-" and hidden is not exported.
  ASSERT_EQ(values.size(), 7u);
  EXPECT_EQ(std::any_cast<std::int32_t>(values[0]), 7);
  EXPECT_EQ(std::any_cast<std::optional<std::int32_t>>(values[1]), 5);
  EXPECT_EQ(std::any_cast<std::optional<std::int32_t>>(values[2]), 3);
  EXPECT_EQ(std::any_cast<std::optional<std::string>>(values[3]), "n");
  // Index 5 is Texts: an empty list is kept because its tag has no "omitempty". Index 4, Items, is
  // not checked.
  EXPECT_EQ(std::any_cast<std::vector<std::string>>(values[5]).size(), 0u);
  EXPECT_EQ(std::any_cast<std::string>(values[6]), "stamped");
}

// IsZero requires every walked field to be zero; HasZero requires at least one. A field tagged "-"
// is never walked.
TEST(StructsTest, ZeroTestsWalkExportedFieldsAndNestedRecords) {
  const struct {
    const char* name;
    std::function<void(Holder&)> change;
    bool is_zero;
    bool has_zero;
  } cases[] = {
      {"all zero", [](Holder&) {}, true, true},
      {"one number set", [](Holder& h) { h.N = 1; }, false, true},
      {"a field of a nested record set", [](Holder& h) { h.Deep.Count = 1; }, false, true},
      {"a record taken as it is is compared whole", [](Holder& h) { h.Kept.Label = "x"; }, false, true},
      {"a field tagged - does not count", [](Holder& h) { h.In.Num = 1; }, true, true},
      {"a present record with every field zero is tested as a record", [](Holder& h) { h.Maybe = Inner{}; }, true,
       true},
      {"a present record with a field set",
       [](Holder& h) {
         h.Maybe = Inner{1, std::nullopt};
       },
       false, true},
      {"every field set",
       [](Holder& h) {
         // Every walked field is set here, so HasZero finds nothing zero; In is not set, and it is
         // skipped anyway.
         h.Kept.Count = 1;
         h.Tags = {"t"};
         h.N = 1;
         h.Deep = Inner{1, "l"};
         h.Embedded.Id = 1;
         h.Maybe = Inner{1, "l"};
       },
       false, false},
  };
  for (const auto& c : cases) {
    Holder record;
    c.change(record);
    // The free IsZero, New(...).HasZero and the free HasZero on a pointer must agree for each
    // case.
    EXPECT_EQ(IsZero(record), c.is_zero) << c.name;
    EXPECT_EQ(New(record).HasZero(), c.has_zero) << c.name;
    EXPECT_EQ(HasZero(&record), c.has_zero) << c.name;
  }
}

TEST(StructsTest, FieldListsNamesAndFieldProperties) {
  Holder holder;
  holder.N = 4;
  // Name gives the record's type name.
  EXPECT_EQ(New(holder).Name(), "Holder");
  // Names lists the unexported hidden but drops Ignored, which is tagged "-".
  EXPECT_EQ(New(holder.In).Names(), (std::vector<std::string_view>{"Num", "Opt", "Absent", "Nested", "Items", "Texts",
                                                                   "ByName", "Zero", "Flat", "When", "hidden"}))
      << "unexported fields are listed, those tagged - are not";
  // Fields drops In ("-") and reports the embedded member under its declared name "Base".
  EXPECT_EQ(NamesOf(New(holder).Fields()),
            (std::vector<std::string_view>{"Kept", "Tags", "N", "Deep", "Base", "Maybe"}));

  const Field n = New(holder).Field("N");
  EXPECT_EQ(n.Kind(), Kind::kInt32);
  EXPECT_EQ(std::any_cast<std::int32_t>(n.Value()), 4);
  EXPECT_FALSE(n.IsEmbedded());
  EXPECT_TRUE(New(holder).Field("Base").IsEmbedded());
  EXPECT_EQ(New(holder).Field("Tags").Kind(), Kind::kSlice);
  EXPECT_EQ(New(holder).Field("Deep").Kind(), Kind::kStruct);
  // An optional field reports the kind kPtr, matching the "ptr" in Set's error message.
  EXPECT_EQ(New(holder.In).Field("Opt").Kind(), Kind::kPtr);
}

TEST(StructsTest, FieldsOfANestedRecord) {
  Holder holder;
  holder.In.Nested = Inner{};
  // A field looked up by name skips the nested fields tagged "-"; one from the field list
  // carries no tag key and skips none.
  EXPECT_EQ(NamesOf(New(holder).Field("In").Fields()).size(), 11u);
  Wrap wrap;
  // Twelve names: a field taken from the field list carries no tag key, so Ignored is listed too.
  EXPECT_EQ(NamesOf(New(wrap).Fields().at(0).Fields()).size(), 12u);
  EXPECT_EQ(NamesOf(New(holder.In).Field("Flat").Fields()), (std::vector<std::string_view>{"Count", "Label"}));
  // Fields looks through a present optional to the record it holds.
  EXPECT_EQ(NamesOf(New(holder.In).Field("Nested").Fields()), (std::vector<std::string_view>{"Count", "Label"}))
      << "through a present optional value";

  // NestedField on a writable parent gives a field whose Set writes into holder.Deep.
  Field count = New(holder).Field("Deep").NestedField("Count");
  ASSERT_TRUE(count.Set(std::optional<std::int32_t>(4)).ok());
  EXPECT_EQ(holder.Deep.Count, 4);
  EXPECT_EQ(New(holder).Field("Deep").FieldOk("Label")->Name(), "Label");
  EXPECT_FALSE(New(holder).Field("Deep").FieldOk("Missing").has_value());
  const Holder& read_only = holder;
  // Constness carries down to nested fields, so this Set fails without writing.
  EXPECT_EQ(New(read_only).Field("Deep").NestedField("Count").Set(std::optional<std::int32_t>(5)).message(),
            "field is not settable");
  EXPECT_DEATH(New(holder).Field("Deep").NestedField("Missing"), "field not found");
  // Fields aborts on a field that holds no record, and also on an absent optional record.
  EXPECT_DEATH(New(holder).Field("N").Fields(), "not struct");
  EXPECT_DEATH(New(holder.In).Field("Absent").Fields(), "not struct");
}

// The kinds of enum fields follow their underlying types: uint8 for Mode and int64 for Level.
enum class Mode : std::uint8_t { kOff, kOn };
enum Level : std::int64_t { kLow, kHigh };

// Array, optional and enum shapes: Map turns arrays of records into lists, while arrays of numbers
// are kept as they are.
struct Shapes {
  std::array<Inner, 2> Pair;
  std::array<std::optional<Inner>, 1> Maybe;
  std::array<std::int32_t, 2> Ints{};
  std::optional<Stamp> Stamped;
  std::optional<Stamp> Unstamped;
  Mode M = Mode::kOn;
  Level L = kHigh;
};
// Stamped and Unstamped both use "string"; only the present one has text to give.
inline auto StructFields(Shapes& r) {
  return std::tuple(Def{"Pair", "pair", r.Pair}, Def{"Maybe", "maybe", r.Maybe}, Def{"Ints", "ints", r.Ints},
                    Def{"Stamped", "stamped,string", r.Stamped}, Def{"Unstamped", "unstamped,string", r.Unstamped},
                    Def{"M", "mode", r.M}, Def{"L", "level", r.L});
}

TEST(StructsTest, ArraysOfRecordsBecomeListsOfMaps) {
  Shapes record;
  record.Pair = {Inner{1, "a"}, Inner{}};
  record.Maybe[0] = Inner{2, std::nullopt};
  record.Ints = {3, 4};
  record.Stamped = Stamp{};
  const Mapping map = Map(record);
  ASSERT_TRUE(map.at("pair").Is<List>()) << map.at("pair").Type().name();
  EXPECT_TRUE(map.at("pair").If<List>()->at(0).Is<Mapping>());
  // Pair[1] is Inner{}, whose map is empty, so the list holds the record itself.
  EXPECT_TRUE(map.at("pair").If<List>()->at(1).Is<Inner>()) << "a record whose map is empty stays the record";
  ASSERT_TRUE(map.at("maybe").Is<List>()) << "an array of optional records too";
  EXPECT_TRUE(map.at("maybe").If<List>()->at(0).Is<Mapping>());
  EXPECT_TRUE((map.at("ints").Is<std::array<std::int32_t, 2>>())) << "an array of numbers stays the same array";
  // The absent Unstamped has no "omitempty", yet it is dropped because there is no text to
  // produce.
  EXPECT_FALSE(map.contains("unstamped")) << "an absent value has no text";

  auto table = ConfigTable(map);
  ASSERT_TRUE(table.ok()) << table.error().message();
  // Enums become their numbers, so kOn and kHigh both give 1. The array of ints becomes an array
  // value.
  EXPECT_EQ(*table,
            (Value::Table{
                {"pair", Value::Array{Value(Value::Table{{"count", 1}, {"label", "a"}}), Value(Value::Table{})}},
                {"maybe", Value::Array{Value(Value::Table{{"count", 2}})}},
                {"ints", Value::Array{3, 4}},
                {"stamped", "stamped"},
                {"mode", 1},
                {"level", 1},
            }));
}

TEST(StructsTest, ValuesGiveTheTextOfAPresentOptionalValue) {
  Shapes record;
  record.Stamped = Stamp{};
  // Pair, Maybe and Ints are no records: each is one value; Unstamped has no text.
  const std::vector<std::any> values = Values(record);
  // Six values: Pair, Maybe, Ints, Stamped's text, M and L; Unstamped is dropped, so Stamped sits
  // at index 3.
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(std::any_cast<std::string>(values[3]), "stamped");
  EXPECT_EQ(std::any_cast<Mode>(values[4]), Mode::kOn);
}

TEST(StructsTest, KindsOfFields) {
  Shapes shapes;
  const struct {
    const char* field;
    std::string_view kind;
  } cases[] = {
      {"Pair", "array"}, {"Ints", "array"}, {"Stamped", "ptr"}, {"M", "uint8"}, {"L", "int64"},
  };
  // KindName gives lower-case names; optional Stamped reports "ptr" and the enums report their
  // underlying types.
  for (const auto& c : cases) EXPECT_EQ(KindName(New(shapes).Field(c.field).Kind()), c.kind) << c.field;
}

TEST(StructsTest, NewFollowsPointersAndOptionalValuesToARecord) {
  Outer record;
  record.Num = 7;
  Outer* pointer = &record;
  const Outer* read_only = &record;
  std::optional<Outer> present = record;
  // Map reaches the record through a pointer to a pointer, although IsStruct reports false for
  // such a value.
  EXPECT_EQ(*Map(&pointer).at("num").If<std::int32_t>(), 7);
  EXPECT_EQ(*Map(present).at("num").If<std::int32_t>(), 7);
  // Set through New(pointer) writes into record itself, not into a copy.
  ASSERT_TRUE(New(pointer).Field("Num").Set(std::int32_t{8}).ok());
  EXPECT_EQ(record.Num, 8);
  EXPECT_EQ(New(read_only).Field("Num").Set(std::int32_t{9}).message(), "field is not settable");
  // The free IsZero and HasZero look through a present optional to the record inside it.
  EXPECT_TRUE(IsZero(std::optional<Inner>(Inner{})));
  EXPECT_FALSE(HasZero(std::optional<Inner>(Inner{1, "l"})));

  // A null pointer or an absent optional value leads to no record.
  Outer* null = nullptr;
  std::optional<Outer> absent;
  // Each entry point aborts with "not struct" when a null pointer or an absent optional leads to
  // no record.
  EXPECT_DEATH(New(null), "not struct");
  EXPECT_DEATH(Map(null), "not struct");
  EXPECT_DEATH(Values(null), "not struct");
  EXPECT_DEATH(HasZero(null), "not struct");
  EXPECT_DEATH(Map(absent), "not struct");
  EXPECT_DEATH(IsZero(absent), "not struct");
}

}  // namespace
}  // namespace tyvo::structs
