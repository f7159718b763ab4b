// A small program against the promise-based surface: finds a window, moves
// to it smoothly, types like a person, streams a few frames and replays a
// short recording. Compiled by tests/js/typecheck.sh; not run there.
import { openSession, Key, Modifier, MouseButton, ButtonAction, ScrollUnit } from "../index.js";
import type { Frame, Image, KestrowError, Session, TimedEvent, WindowInfo } from "../index.js";

async function main(): Promise<void> {
  const session: Session = await openSession();
  try {
    const caps = await session.capabilities();
    console.log(`${caps.backendName}: windows ${caps.canEnumerateWindows}`);

    const target: WindowInfo | null = await session.windows.find((w) => w.title.includes("Editor"));
    if (target) {
      await session.windows.activate(target.id);
      const region = await session.screen.regionOf(target.frame);
      const window: Image = await session.screen.capture(region);
      console.log(`window ${window.width}x${window.height}, minimized: ${target.minimized}`);
      const { origin, size } = target.frame;
      await session.pointer.moveSmooth({ x: origin.x + size.width / 2, y: origin.y + 20 }, { durationMs: 400 });
      await session.pointer.click(MouseButton.Left);
    }
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 10_000);
    await session.keyboard.type("typed like a person", { humanLike: { seed: 7 }, signal: controller.signal });
    await session.keyboard.tap(Key.S, { modifiers: Modifier.Control | Modifier.Shift });
    await session.pointer.button(MouseButton.Left, ButtonAction.Press);
    await session.pointer.button(MouseButton.Left, "release");
    await session.pointer.scroll({ vertical: -2, unit: ScrollUnit.Line });

    const primary = await session.screen.primaryMonitor();
    const shot: Image = await session.screen.captureMonitor(primary.id);
    const bytes: Buffer = shot.data;
    const png: Buffer = await shot.toPng({ fast: true });
    console.log(`${shot.width}x${shot.height}x${shot.channels}: ${bytes.length} bytes, PNG ${png.length}`);

    const stream = await session.screen.stream(primary.id, { frameRate: 10 });
    let seen = 0;
    for await (const frame of stream) {
      const f: Frame = frame;
      console.log(`frame ${f.width}x${f.height}, ${f.dropped} dropped`);
      if (++seen === 3) await stream.stop();
    }
    const ended: KestrowError | null = await stream.ended;
    console.log(`stream ended: ${ended ? ended.code : "stopped"}`);

    const events: TimedEvent[] = [];
    const recording = session.record({ onEvent: (event) => events.push(event) });
    setTimeout(() => void recording.stop(), 2000);
    await recording.finished;
    await session.replay(events, { speed: 2 });
  } finally {
    await session.close();
  }
}

// The checks below only compile if the declarations refuse these mistakes.
async function misuse(session: Session): Promise<void> {
  // @ts-expect-error actions are ButtonAction values or names, not the old numbers
  await session.pointer.button(MouseButton.Left, 0);
  // @ts-expect-error a point is an object
  await session.pointer.move(10, 20);
  // @ts-expect-error text is a string
  await session.keyboard.type(42);
  // @ts-expect-error the image's size is a property
  const width: number = (await session.screen.capture({ x: 0, y: 0, width: 1, height: 1 })).width();
  // @ts-expect-error frames are BGRA
  const format: "rgba" = ({} as Frame).format;
  // @ts-expect-error a replay takes recorded events with timestamps
  await session.replay([{ type: "key", key: 4, down: true }]);
  // @ts-expect-error no such option
  await session.pointer.moveSmooth({ x: 1, y: 1 }, { speed: 3 });
  // @ts-expect-error a key is one of Key's numbers
  await session.keyboard.press(9999);
  // @ts-expect-error a button is one of MouseButton's numbers
  await session.pointer.click(7);
  void width;
  void format;
}

void misuse;
void main();
