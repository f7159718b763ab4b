// A small program against the typed package: records a few seconds of input
// and types a greeting. Compiled by tests/js/typecheck.sh; not run there.
import { createSession, Key, MouseButton, ScrollUnit } from "../index.js";
import type { KestrowError, NativeImage, RecordedEvent } from "../index.js";

function describe(event: RecordedEvent): string {
  switch (event.type) {
    case "key":
      return `key ${event.key} ${event.down ? "down" : "up"}`;
    case "mouseMove":
      return `move to ${event.position.x},${event.position.y}`;
    case "mouseButton":
      return `button ${event.button} ${event.down ? "down" : "up"}`;
    case "scroll":
      return `scroll ${event.delta.vertical} (${event.delta.unit === ScrollUnit.Pixel ? "px" : "lines"})`;
    default: {
      const unreachable: never = event;
      return unreachable;
    }
  }
}

function isKestrowError(error: unknown): error is KestrowError {
  return error instanceof Error && typeof (error as Partial<KestrowError>).code === "string";
}

function main(): void {
  let session;
  try {
    session = createSession({ requireInputPermission: true });
  } catch (error) {
    if (isKestrowError(error) && error.code === "PermissionDenied") {
      console.error(`grant the permission first: ${error.message}`);
      return;
    }
    throw error;
  }

  const caps = session.capabilities();
  console.log(`${caps.backendName}: keyboard ${caps.canInjectKeyboard}, recording ${caps.canRecordEvents}`);

  for (const monitor of session.enumerateMonitors()) {
    const { width, height } = monitor.physicalBounds.size;
    console.log(`${monitor.id} ${monitor.name}${monitor.isPrimary ? " (primary)" : ""}: ${width}x${height}`);
  }

  const shot: NativeImage = session.captureRegion(0, 0, 16, 16);
  const bytes: Buffer = shot.toBuffer();
  console.log(`captured ${shot.width()}x${shot.height()}, ${bytes.length} bytes`);
  const { r, g, b } = session.pixel(0, 0);
  console.log(`top-left pixel ${r},${g},${b}`);

  session.keyDown(Key.LeftShift);
  session.keyDown(Key.H);
  session.keyUp(Key.H);
  session.keyUp(Key.LeftShift);
  session.typeText("ello");
  session.warpCursor(100.5, 200);
  const where = session.cursorPosition();
  session.button(MouseButton.Left, true, 1);
  session.button(MouseButton.Left, false, 1);
  session.scroll(0, -3, ScrollUnit.Line);
  console.log(`pointer at ${where.x},${where.y}`);

  if (session.isEventTapSupported()) {
    session.startEventTap((event) => console.log(describe(event)));
    setTimeout(() => {
      session.stopEventTap();
      session.dispose();
    }, 3000);
  } else {
    session.dispose();
  }
}

// The checks below only compile if the declarations refuse these mistakes.
function misuse(session: ReturnType<typeof createSession>): void {
  // @ts-expect-error text is a string
  session.typeText(42);
  // @ts-expect-error the callback receives one recorded event
  session.startEventTap((a: RecordedEvent, b: number) => a.type === "key" && b > 0);
  // @ts-expect-error images are methods, not properties
  const width: number = session.captureRegion(0, 0, 1, 1).width;
  // @ts-expect-error key events have no position
  session.startEventTap((event) => event.type === "key" && event.position);
  // @ts-expect-error no such error code
  const code: KestrowError["code"] = "NotACode";
  // @ts-expect-error the constants are read-only
  Key.A = 5;
  void width;
  void code;
}

void misuse;
main();
