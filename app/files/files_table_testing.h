// Reading a files table in tests: the names its rows show, and where a row is.
#pragma once

#include <QPoint>
#include <QStringList>

#include "app/files/files_table_view.h"

namespace norvo::app_files::testing {

inline QStringList tableNames(const FilesTableView& table) {
  QStringList out;
  for (int row = 0; row < table.model()->rowCount(); ++row) out << table.model()->index(row, 0).data().toString();
  return out;
}

// The centre of the Name cell of the row showing `name`, in the viewport;
// a null point when no row shows it.
inline QPoint tableRowCentre(const FilesTableView& table, const QString& name) {
  const int row = static_cast<int>(tableNames(table).indexOf(name));
  return row < 0 ? QPoint() : table.visualRect(table.model()->index(row, 0)).center();
}

}  // namespace norvo::app_files::testing
