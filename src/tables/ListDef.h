#pragma once
// A list definition: what a list opened by AC name shows and how its access cursor is
// defined — the columns of its window, the resource number of its menu, accelerators and
// toolbar, its table, window size and editor form, its AC fields and its sort. The list
// windows and the access cursors read these; nothing here talks to the engine.
//
// Names, titles and paths are CP1251 (paths with "~").
#include <string>
#include <vector>

namespace tarvix::tables {

enum Align : int { kAlignLeft = 4, kAlignCentre = 5, kAlignRight = 6 };

struct ListColumn {
    std::string title;
    int width = 0;  // pixels
};

struct ListField {
    std::string path;
    std::string title;  // empty: carried in the rows, not drawn
    int align = kAlignLeft;
};

struct ListSort {
    std::string path;
    bool ascending = true;
};

struct ListDef {
    std::string name;           // the AC name
    int resource = 0;           // menu, accelerators and toolbar; 0 = none of its own
    std::vector<ListColumn> columns;
    int table = 0;              // table id
    int window = 40;            // rows in the cached window
    int editor = 0;             // record editor form; 0 = none
    std::vector<ListField> fields;
    std::vector<ListSort> sorts;
};

}  // namespace tarvix::tables
