// The turn of the detail screen's game case: its speed follows the triggers
// and eases towards its target every frame.

export interface Spin {
  // Degrees, 0 to 360.
  angle: number;
  // Degrees per second.
  speed: number;
}

export const IDLE_SPEED = 18;
export const TRIGGER_SPEED = 360;
export const MAX_FRAME_SECS = 0.1;

export function spinStep(
  spin: Spin,
  dtSecs: number,
  triggers: { left: number; right: number },
  reducedMotion: boolean,
): Spin {
  const dt = Math.min(Math.max(0, dtSecs), MAX_FRAME_SECS);
  const target = (reducedMotion ? 0 : IDLE_SPEED) + TRIGGER_SPEED * (triggers.right - triggers.left);
  const speed = spin.speed + (target - spin.speed) * Math.min(1, 4 * dt);
  const angle = (((spin.angle + speed * dt) % 360) + 360) % 360;
  return { angle, speed };
}
