import type { CSSProperties } from "react";
import { Icon, type IconName } from "../../../ui/Icon";
import type { CategoryKey } from "./categories";

// The icon of each category and of a genre folder.
const ICONS: Record<CategoryKey | "folder", IconName> = {
  recent: "clock",
  installed: "drive",
  all: "grid",
  friends: "group",
  genres: "tag",
  folder: "folder",
};

export function BarIcon({
  name,
  className = "",
  style,
}: {
  name: CategoryKey | "folder";
  className?: string;
  style?: CSSProperties;
}) {
  return <Icon name={ICONS[name]} className={className} style={style} />;
}
