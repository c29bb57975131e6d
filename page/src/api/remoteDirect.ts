import { call } from "./call";

// The remote section's direct calls, outside the cache. Apart from the other
// direct calls so that they load with the section, not with the first screen.
export const remotePairStart = <T = unknown>() => call<T>("remote_pair_start");
export const remotePairCancel = () => call<unknown>("remote_pair_cancel");
export const remoteTvsFind = <T = unknown>() => call<T>("remote_tvs_find");
export const remoteTvSend = (ip: string, name: string) => call<unknown>("remote_tv_send", { ip, name });
