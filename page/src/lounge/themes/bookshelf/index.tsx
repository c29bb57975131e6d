// The bookshelf theme: book spines on wooden shelves, and an opening book as
// the detail screen.
import type { ThemeDefinition } from "../../types";
import { BookshelfView } from "./BookshelfView";
import { OpenBook } from "./OpenBook";

const bookshelf: ThemeDefinition = { View: BookshelfView, Layout: OpenBook };

export default bookshelf;
