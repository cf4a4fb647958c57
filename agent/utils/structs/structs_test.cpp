#include "agent/utils/structs/structs.h"

#include <gtest/gtest.h>

#include <functional>

namespace tyvo::structs {
namespace {

struct Inner {
  std::optional<std::int32_t> Count;
  std::optional<std::string> Label;
};
inline auto StructFields(Inner& r) {
  return std::tuple(Def{"Count", "count,omitempty", r.Count}, Def{"Label", "label,omitempty", r.Label});
}

struct Stamp {
  std::string String() const { return "stamped"; }
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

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
  record.Items = {Inner{1, "a"}, Inner{std::nullopt, "b"}};
  record.Texts = {"vib0", "mag"};
  record.ByName = {{"first", Inner{2, std::nullopt}}};
  record.Flat.Label = "flat";

  Map map = ToMap(record);
  Map expected{
      {"num", 7},
      {"opt", 5},  // the value held, not a reference to it
      {"nested", Map{}},
      {"items", Value::Array{Value(Map{{"count", 1}, {"label", "a"}}), Value(Map{{"label", "b"}})}},
      {"Texts", std::vector<std::string>{"vib0", "mag"}},
      {"byName", Map{{"first", Map{{"count", 2}}}}},
      {"label", "flat"},
      {"when", "stamped"},
  };
  EXPECT_EQ(map, expected);
  EXPECT_TRUE(map.at("opt").Is<std::int64_t>());
  EXPECT_EQ(ToMap(&record), expected);

  Map filled{{"kept", true}, {"num", 0}};
  New(record).FillMap(&filled);
  EXPECT_EQ(filled.at("kept"), Value(true));
  EXPECT_EQ(filled.at("num"), Value(7));
  New(record).FillMap(nullptr);  // nothing to fill
}

TEST(StructsTest, ZeroValues) {
  Outer record;
  record.Ignored.clear();
  record.hidden.clear();
  EXPECT_TRUE(New(record).IsZero());
  record.Nested = Inner{};
  EXPECT_FALSE(New(record).IsZero()) << "a present optional value is not zero";
  EXPECT_TRUE(New(record).Field("Zero").IsZero());
  EXPECT_FALSE(New(record).Field("Nested").IsZero());
}

TEST(StructsTest, OnlyRecordsAreStructs) {
  Outer record;
  static_assert(IsStruct(record));
  static_assert(IsStruct(&record));
  static_assert(!IsStruct(5));
  static_assert(!Record<int>, "New of a number does not build");
}

TEST(StructsTest, FieldsByDeclaredName) {
  Outer record;
  EXPECT_FALSE(New(record).FieldOk("Missing").has_value());
  EXPECT_EQ(New(record).Field("Opt").Tag("structs"), "opt,omitempty");
  EXPECT_EQ(New(record).Field("Opt").Tag("json"), "");
  EXPECT_FALSE(New(record).Field("hidden").IsExported());
  EXPECT_DEATH(New(record).Field("Missing"), "field not found");
}

TEST(StructsTest, SetChecksTheFieldFirst) {
  Outer record;
  EXPECT_EQ(New(record).Field("hidden").Set(std::string("x")).message(), "field is not exported");
  EXPECT_EQ(New(record).Field("Num").Set(std::string("x")).message(), "wrong kind. got: string want: int32");
  EXPECT_EQ(New(record).Field("Opt").Set(std::int32_t{1}).message(), "wrong kind. got: int32 want: ptr");
  const Outer& read_only = record;
  EXPECT_EQ(New(read_only).Field("Num").Set(std::int32_t{3}).message(), "field is not settable");

  ASSERT_TRUE(New(record).Field("Num").Set(std::int32_t{3}).ok());
  ASSERT_TRUE(New(record).Field("Opt").Set(std::optional<std::int32_t>(9)).ok());
  EXPECT_EQ(record.Num, 3);
  EXPECT_EQ(record.Opt, 9);
  ASSERT_TRUE(New(record).Field("Opt").Zero().ok());
  EXPECT_FALSE(record.Opt.has_value());
}

struct Base {
  std::int32_t Id = 0;
};
inline auto StructFields(Base& r) { return std::tuple(Def{"Id", "id", r.Id}); }

struct Holder {
  Outer In;
  Inner Kept;
  std::vector<std::string> Tags;
  std::int32_t N = 0;
  Inner Deep;
  Base Embedded;
};
inline auto StructFields(Holder& r) {
  return std::tuple(Def{"In", "-", r.In}, Def{"Kept", "kept,omitnested", r.Kept},
                    Def{"Tags", "tags,omitnested", r.Tags}, Def{"N", "n", r.N}, Def{"Deep", "deep", r.Deep},
                    Def{"Base", "base", r.Embedded, true, true});
}

struct Wrap {
  Outer O;
};
inline auto StructFields(Wrap& r) { return std::tuple(Def{"O", "o", r.O}); }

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
  EXPECT_EQ(
      ToMap(record),
      (Map{{"tags", std::vector<std::string>{"a"}}, {"n", 0}, {"deep", Map{{"label", "d"}}}, {"base", Map{{"id", 0}}}}))
      << "a record taken as it is has no configuration value, so \"kept\" is left out";
  // Values: the nested record without "omitnested" gives its own values; with it, the record.
  // Deep's absent Count is "omitempty" in Inner.
  const std::vector<std::any> values = Values(record);
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(std::any_cast<Inner>(values[0]).Count, 1);
  EXPECT_EQ(std::any_cast<std::vector<std::string>>(values[1]), std::vector<std::string>{"a"});
  EXPECT_EQ(std::any_cast<std::int32_t>(values[2]), 0);
  EXPECT_EQ(std::any_cast<std::optional<std::string>>(values[3]), "d");
  EXPECT_EQ(std::any_cast<std::int32_t>(values[4]), 0);
}

TEST(StructsTest, ValuesFollowTheTagOptions) {
  Outer record;
  record.Num = 7;
  record.Opt = 5;
  record.Nested = Inner{3, "n"};
  const std::vector<std::any> values = Values(&record);
  // Num, Opt, Nested's Count and Label, Items, Texts, When; Absent, ByName, Zero and Flat's two
  // fields are empty and "omitempty"; Ignored is "-" and hidden is not exported.
  ASSERT_EQ(values.size(), 7u);
  EXPECT_EQ(std::any_cast<std::int32_t>(values[0]), 7);
  EXPECT_EQ(std::any_cast<std::optional<std::int32_t>>(values[1]), 5);
  EXPECT_EQ(std::any_cast<std::optional<std::int32_t>>(values[2]), 3);
  EXPECT_EQ(std::any_cast<std::optional<std::string>>(values[3]), "n");
  EXPECT_EQ(std::any_cast<std::vector<std::string>>(values[5]).size(), 0u);
  EXPECT_EQ(std::any_cast<std::string>(values[6]), "stamped");
}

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
      {"every field set",
       [](Holder& h) {
         h.Kept.Count = 1;
         h.Tags = {"t"};
         h.N = 1;
         h.Deep = Inner{1, "l"};
         h.Embedded.Id = 1;
       },
       false, false},
  };
  for (const auto& c : cases) {
    Holder record;
    c.change(record);
    EXPECT_EQ(IsZero(record), c.is_zero) << c.name;
    EXPECT_EQ(New(record).HasZero(), c.has_zero) << c.name;
    EXPECT_EQ(HasZero(&record), c.has_zero) << c.name;
  }
}

TEST(StructsTest, FieldListsNamesAndFieldProperties) {
  Holder holder;
  holder.N = 4;
  EXPECT_EQ(New(holder).Name(), "Holder");
  EXPECT_EQ(New(holder.In).Names(), (std::vector<std::string_view>{"Num", "Opt", "Absent", "Nested", "Items", "Texts",
                                                                   "ByName", "Zero", "Flat", "When", "hidden"}))
      << "unexported fields are listed, those tagged - are not";
  EXPECT_EQ(NamesOf(New(holder).Fields()), (std::vector<std::string_view>{"Kept", "Tags", "N", "Deep", "Base"}));

  const Field n = New(holder).Field("N");
  EXPECT_EQ(n.Kind(), Kind::kInt32);
  EXPECT_EQ(std::any_cast<std::int32_t>(n.Value()), 4);
  EXPECT_FALSE(n.IsEmbedded());
  EXPECT_TRUE(New(holder).Field("Base").IsEmbedded());
  EXPECT_EQ(New(holder).Field("Tags").Kind(), Kind::kSlice);
  EXPECT_EQ(New(holder).Field("Deep").Kind(), Kind::kStruct);
  EXPECT_EQ(New(holder.In).Field("Opt").Kind(), Kind::kPtr);
}

TEST(StructsTest, FieldsOfANestedRecord) {
  Holder holder;
  holder.In.Nested = Inner{};
  // A field looked up by name skips the nested fields tagged "-"; one from the field list
  // carries no tag key and skips none.
  EXPECT_EQ(NamesOf(New(holder).Field("In").Fields()).size(), 11u);
  Wrap wrap;
  EXPECT_EQ(NamesOf(New(wrap).Fields().at(0).Fields()).size(), 12u);
  EXPECT_EQ(NamesOf(New(holder.In).Field("Flat").Fields()), (std::vector<std::string_view>{"Count", "Label"}));
  EXPECT_EQ(NamesOf(New(holder.In).Field("Nested").Fields()), (std::vector<std::string_view>{"Count", "Label"}))
      << "through a present optional value";

  Field count = New(holder).Field("Deep").NestedField("Count");
  ASSERT_TRUE(count.Set(std::optional<std::int32_t>(4)).ok());
  EXPECT_EQ(holder.Deep.Count, 4);
  EXPECT_EQ(New(holder).Field("Deep").FieldOk("Label")->Name(), "Label");
  EXPECT_FALSE(New(holder).Field("Deep").FieldOk("Missing").has_value());
  const Holder& read_only = holder;
  EXPECT_EQ(New(read_only).Field("Deep").NestedField("Count").Set(std::optional<std::int32_t>(5)).message(),
            "field is not settable");
  EXPECT_DEATH(New(holder).Field("Deep").NestedField("Missing"), "field not found");
  EXPECT_DEATH(New(holder).Field("N").Fields(), "not struct");
  EXPECT_DEATH(New(holder.In).Field("Absent").Fields(), "not struct");
}

}  // namespace
}  // namespace tyvo::structs
