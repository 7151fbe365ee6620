// The XML export of a project database: the data set's schema inline, then its rows.
//
// Layout (UTF-8):
//
//   <Plant xmlns:kiv="urn:veltrane-oristal:data-objects:export">       root: the data set's name
//     <xs:schema id="Plant" xmlns="" xmlns:xs="http://www.w3.org/2001/XMLSchema">
//       <xs:element name="Plant" kiv:IsDataSet="true">
//         <xs:complexType><xs:choice minOccurs="0" maxOccurs="unbounded">
//           <xs:element name="KivTables">                               one per table
//             <xs:complexType><xs:sequence>
//               <xs:element name="TableName" type="xs:string" kiv:DataType="System.String"
//                           kiv:MaxLength="128" kiv:AllowDBNull="false" .../>   one per column
//             </xs:sequence></xs:complexType>
//           </xs:element>
//         </xs:choice></xs:complexType>
//         <xs:unique name="KivTables_PK" kiv:ConstraintName="PK" kiv:PrimaryKey="true">
//           <xs:selector xpath=".//KivTables"/><xs:field xpath="TableName"/>
//         </xs:unique>
//         <xs:keyref name="KivProperties_FK" kiv:ConstraintName="FK" refer="KivTables_PK"
//                    kiv:ParentTable="KivTables" kiv:ParentKey="TableName" kiv:DeleteRule="Cascade"
//                    kiv:UpdateRule="Cascade">
//           <xs:selector xpath=".//KivProperties"/><xs:field xpath="TableName"/>
//         </xs:keyref>
//       </xs:element>
//       <xs:annotation><xs:appinfo>
//         <kiv:Relationship name="..." kiv:parent="..." kiv:child="..." kiv:parentkey="a b"
//                           kiv:childkey="c d" kiv:Constraints="false"/>
//       </xs:appinfo></xs:annotation>
//     </xs:schema>
//     <KivTables><TableName>KivBase</TableName>...</KivTables>          one element per row
//   </Plant>
//
// A column element carries, besides its name and types, kiv:MaxLength (when limited),
// kiv:AllowDBNull="false" (when nulls are refused; otherwise minOccurs="0"), kiv:ReadOnly="true",
// kiv:Caption, its default (the attribute default, or kiv:DefaultBase64) and its extended
// properties as <xs:annotation><xs:appinfo><kiv:Property name=".." type=".."> value
// </kiv:Property> (kiv:Missing="true" for a property that holds no value; no type for the
// database null).
//
// A row holds one element per column that is not null, named after the column, with the value's
// invariant text; the empty text is an empty element. A text XML cannot carry (control characters)
// is written in base64 with kiv:Base64="true". Names that are not XML names are encoded as
// Xml::EncodeName says; space-separated name lists hold encoded names, which never contain blanks.
//
// Reading refuses what the hardened reader of dbengine/KivXmlHelper.h refuses (document types,
// entities, deep nesting), and checks the document against this layout: an unknown table,
// column, type or constraint column, a value its column's type does not parse, a column given
// twice in a row or rows that break the keys all fail with FormatException naming the place.
// Only a data set read whole is returned.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/data/DataSet.h>

#include "dbengine/KivXmlHelper.h"

namespace Veltrane::Oristal::DataObjects::ExportDocument {

// The rows of one table of the data set that go into the document, in order.
struct TableRows {
    const Data::DataTable* Table = nullptr;
    std::vector<const Data::DataRow*> Rows;
};

// The document of the tables (their schema and the rows given, in that order) and of the data
// set's relations among them, under the name. `tableWritten` is called after each table's rows
// (done, total). InvalidOperationException for a name or value the document cannot carry.
std::string Write(std::string_view dataSetName, const std::vector<TableRows>& tables,
                  const Data::DataRelationCollection& relations,
                  const std::function<void(std::int64_t, std::int64_t)>& tableWritten);

// Whether the parsed document has this layout (its root's first child is the inline schema).
bool IsExport(const DbEngine::Xml::Element& root) noexcept;

// The data set of a document of this layout: tables, keys, relations and rows (rows added, not
// accepted). FormatException; `context` opens every message.
std::unique_ptr<Data::DataSet> Read(const DbEngine::Xml::Element& root, const std::string& context);

}  // namespace Veltrane::Oristal::DataObjects::ExportDocument
