import { useMutation, useQueryClient, type QueryClient, type UseMutationOptions } from "@tanstack/react-query";
import { call } from "./call";
import { keys } from "./keys";
import type { Settings } from "./types";

// One optimistic write operation per settings key the page writes. The value
// goes to `settings_set` as text; the cached record shows the new value at
// once. A failed write puts back only its own key's earlier value, and only
// when no later write of that key has started; once every write has settled
// after a failure, the record is read again from the back end.

export type WritableKey =
  | "theme_accent"
  | "theme_background_overlay_opacity"
  | "home_active_tab"
  | "library_view_mode"
  | "library_installed_filter"
  | "library_sort"
  | "group_ownership_filter"
  | "error_log_opt_out"
  | "auto_update_check"
  | "update_notifications"
  | "launch_at_login"
  | "onboarding_completed"
  | "play_sync_enabled"
  | "machine_name"
  | "last_update_check_at"
  | "big_screen_on_start"
  | "game_mode_quit_on_play"
  | "ps_button_big_screen"
  | "remote_achievements"
  | "big_screen_theme"
  | "big_screen_sound_volume"
  | "big_screen_sound_set"
  | "big_screen_shelf_style"
  | "lighting_enabled"
  | "lighting_sync_all"
  | "lighting_sources"
  | "lighting_govee_lights"
  | "lighting_default_theme"
  | "lighting_board_rest"
  | "lighting_trigger"
  | "lighting_sync_vividness"
  | "lighting_sync_capture"
  | "lighting_govee_color"
  | "friends_playing_scope"
  | "friends_playing_library_collapsed"
  | "store_region";

// What a view hands the writer; `machine_name` takes the text as typed.
export type WriteValue<K extends WritableKey> = K extends "machine_name"
  ? string
  : K extends "lighting_govee_lights"
    ? string[]
    : K extends "last_update_check_at"
      ? number
      : Settings[K];

interface Codec<V> {
  // The text sent to `settings_set`.
  send: (value: V) => string;
  // The value kept in the cached record.
  cache: (value: V) => unknown;
}

const text: Codec<string> = { send: (v) => v, cache: (v) => v };
const bool: Codec<boolean> = { send: (v) => (v ? "1" : "0"), cache: (v) => v };
const decimal: Codec<number> = { send: (v) => String(v), cache: (v) => v };
const list: Codec<string[]> = { send: (v) => JSON.stringify(v), cache: (v) => v };
const optionalText: Codec<string | null> = { send: (v) => v ?? "", cache: (v) => (v ? v : null) };
const theme: Codec<Settings["lighting_default_theme"]> = {
  send: (v) => (v ? JSON.stringify(v) : ""),
  cache: (v) => v ?? null,
};
const trimmedName: Codec<string> = {
  send: (v) => v.trim(),
  cache: (v) => (v.trim() === "" ? null : v.trim()),
};

const CODECS: { [K in WritableKey]: Codec<never> } = {
  theme_accent: text,
  theme_background_overlay_opacity: decimal,
  home_active_tab: text,
  library_view_mode: text,
  library_installed_filter: text,
  library_sort: text,
  group_ownership_filter: text,
  error_log_opt_out: bool,
  auto_update_check: bool,
  update_notifications: bool,
  launch_at_login: bool,
  onboarding_completed: bool,
  play_sync_enabled: bool,
  machine_name: trimmedName,
  last_update_check_at: decimal,
  big_screen_on_start: bool,
  game_mode_quit_on_play: bool,
  ps_button_big_screen: bool,
  remote_achievements: bool,
  big_screen_theme: text,
  big_screen_sound_volume: text,
  big_screen_sound_set: text,
  big_screen_shelf_style: text,
  lighting_enabled: bool,
  lighting_sync_all: bool,
  lighting_sources: list,
  lighting_govee_lights: list,
  lighting_default_theme: theme,
  lighting_board_rest: optionalText,
  lighting_trigger: text,
  lighting_sync_vividness: text,
  lighting_sync_capture: text,
  lighting_govee_color: text,
  friends_playing_scope: text,
  friends_playing_library_collapsed: bool,
  store_region: optionalText,
};

export const WRITABLE_KEYS = Object.keys(CODECS) as WritableKey[];

// Keys whose write also runs play sync once the value is stored. A failing
// sync run does not undo the stored value: the write succeeds and answers
// the sync's error code on its own.
const RUNS_PLAY_SYNC: ReadonlySet<WritableKey> = new Set(["play_sync_enabled", "machine_name"]);

// The text sent for a value of `key`.
export function sentText<K extends WritableKey>(key: K, value: WriteValue<K>): string {
  return (CODECS[key] as Codec<WriteValue<K>>).send(value);
}

// The value kept in the cache for a value of `key`.
export function cachedValue<K extends WritableKey>(key: K, value: WriteValue<K>): unknown {
  return (CODECS[key] as Codec<WriteValue<K>>).cache(value);
}

// What a successful write answers: the error code of the play sync run
// that followed it, or null (also for keys that run no sync).
export interface WriteOutcome {
  playSyncError: string | null;
}

interface WriteContext {
  // This write's number, in the order writes start.
  seq: number;
  // The key's value before the write; absent when no record was cached.
  previous?: { value: unknown };
}

// The settings writes of one query client: how many are under way, the
// number of the latest write of each key, and whether one of the running
// batch failed or found no record (the record is then read again).
interface Writes {
  next: number;
  pending: number;
  latest: Map<WritableKey, number>;
  reread: boolean;
}
const WRITES = new WeakMap<QueryClient, Writes>();

function writesOf(qc: QueryClient): Writes {
  let w = WRITES.get(qc);
  if (!w) {
    w = { next: 0, pending: 0, latest: new Map(), reread: false };
    WRITES.set(qc, w);
  }
  return w;
}

export function settingWriteOptions<K extends WritableKey>(
  qc: QueryClient,
  key: K,
): UseMutationOptions<WriteOutcome, string, WriteValue<K>, WriteContext> {
  return {
    onMutate: (value) => {
      const writes = writesOf(qc);
      const seq = ++writes.next;
      writes.pending++;
      writes.latest.set(key, seq);
      const record = qc.getQueryData<Settings>(keys.settings());
      if (!record) {
        writes.reread = true;
        return { seq };
      }
      qc.setQueryData<Settings>(keys.settings(), { ...record, [key]: cachedValue(key, value) });
      return { seq, previous: { value: record[key] } };
    },
    mutationFn: async (value) => {
      await call("settings_set", { key, value: sentText(key, value) });
      if (!RUNS_PLAY_SYNC.has(key)) return { playSyncError: null };
      try {
        await call("play_sync_run");
        return { playSyncError: null };
      } catch (e) {
        return { playSyncError: typeof e === "string" ? e : "unknown" };
      }
    },
    onError: (_error, _value, context) => {
      if (!context) return;
      const writes = writesOf(qc);
      writes.reread = true;
      // A later write of the key shows the value the user chose last.
      const previous = context.previous;
      if (!previous || writes.latest.get(key) !== context.seq) return;
      qc.setQueryData<Settings>(keys.settings(), (record) => (record ? { ...record, [key]: previous.value } : record));
    },
    onSuccess: async () => {
      if (key === "store_region") {
        await Promise.all([
          qc.invalidateQueries({ queryKey: keys.price() }),
          qc.invalidateQueries({ queryKey: keys.friendsPlaying() }),
        ]);
      }
    },
    onSettled: async (_data, _error, _value, context) => {
      const writes = writesOf(qc);
      if (context) writes.pending--;
      if (writes.pending === 0 && writes.reread) {
        // Every write has settled: what the back end holds is the truth.
        writes.reread = false;
        await qc.invalidateQueries({ queryKey: keys.settings(), exact: true });
      }
      if (RUNS_PLAY_SYNC.has(key)) await qc.invalidateQueries({ queryKey: keys.machines() });
    },
  };
}

// The write operation of one settings key.
export function useSettingWrite<K extends WritableKey>(key: K) {
  const qc = useQueryClient();
  return useMutation(settingWriteOptions(qc, key));
}
