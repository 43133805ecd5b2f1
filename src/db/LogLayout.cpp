// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/LogLayout.h"

namespace LogLayout {

// Keeps the schema of a log database as data: one ordered field list per table, plus the names a
// new database starts with. Two paths share these lists: defineTables() walks them to build the
// tables through DAO objects, and tableSpec() hands them out by table name. A field changed in a
// list therefore changes for both at once.
QStringList defaultNames()
{
    return {QStringLiteral("Analog1"),  QStringLiteral("Analog2"),  QStringLiteral("Digital1"),
            QStringLiteral("Digital2"), QStringLiteral("Digital3"), QStringLiteral("Digital4"),
            QStringLiteral("Digital5")};
}

namespace {

// Integer and date/time fields are given the size 30 as well; the engine accepts it.
const std::vector<FieldSpec> analogSpec = {
    {psAnalog, dao::dbLong, 0, dao::dbAutoIncrField, false},
    {ereignis, dao::dbText, textSize, 0, true},
    {wert, dao::dbInteger, textSize, 0, false},
    {zeit, dao::dbDate, textSize, 0, false},
    {messreihe, dao::dbInteger, textSize, 0, false},
};
const std::vector<FieldSpec> digitalSpec = {
    {psDigital, dao::dbLong, 0, dao::dbAutoIncrField, false},
    {ereignis, dao::dbText, textSize, 0, true},
    {zeit, dao::dbDate, textSize, 0, false},
    {messreihe, dao::dbInteger, textSize, 0, false},
};
const std::vector<FieldSpec> namenSpec = {
    {psNamen, dao::dbLong, 0, dao::dbAutoIncrField, false},
    {namen, dao::dbText, textSize, 0, true},
};

// A field gets its properties before it is appended, and the table is appended once its fields are
// complete. Zero or false in the spec leaves a property untouched: PS_Analog gets a type and
// attributes, but setSize() is not called for it.
void defineTable(dao::Database& db, const char* name, const std::vector<FieldSpec>& spec)
{
    dao::TableDefPtr td = db.CreateTableDef();
    td->setName(QString::fromLatin1(name));
    for (const FieldSpec& s : spec) {
        dao::FieldPtr f = td->CreateField();
        f->setName(QString::fromLatin1(s.name));
        f->setType(s.type);
        if (s.size != 0)
            f->setSize(s.size);
        if (s.attributes != 0)
            f->setAttributes(s.attributes);
        if (s.allowZeroLength)
            f->setAllowZeroLength(true);
        td->Fields().Append(f);
    }
    db.TableDefs().Append(td);
}

} // namespace

// Case is ignored, so "TAB_ANALOG" finds analogSpec. The pointer refers to a static list that the
// caller does not own.
const std::vector<FieldSpec>* tableSpec(const QString& name)
{
    if (name.compare(QLatin1String(tabAnalog), Qt::CaseInsensitive) == 0)
        return &analogSpec;
    if (name.compare(QLatin1String(tabDigital), Qt::CaseInsensitive) == 0)
        return &digitalSpec;
    if (name.compare(QLatin1String(tabNamen), Qt::CaseInsensitive) == 0)
        return &namenSpec;
    return nullptr;
}

void defineTables(dao::Database& db)
{
    defineTable(db, tabAnalog, analogSpec);
    defineTable(db, tabDigital, digitalSpec);
    defineTable(db, tabNamen, namenSpec);
}

} // namespace LogLayout
