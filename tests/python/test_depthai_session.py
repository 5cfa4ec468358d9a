"""Device sessions on the fake device with a recording engine: construction, the USB check, the
message pump in work() and reader-thread modes with its interpreter-lock hand-offs, outputs,
close, and the reader thread's failures."""
import gc
import os
import signal
import subprocess
import sys
import textwrap
import threading
import weakref

import numpy as np
import pytest

import depthai as dai
import quilvane
import quilvane_test_plugin as plugin
from conftest import FAKE_DEPTHAI
from quilvane.depthai import Configuration, Pipeline

PREFIX = "Quilvane SDK:  error: "
WIDTH, HEIGHT = 640, 400
TIMEOUT = 30.0  # seconds; only reached when something is broken
# The main thread carries the interpreter's name: "python3", or "python" in a virtual environment.
MAIN_THREAD = open(f"/proc/self/task/{os.getpid()}/comm").read().strip()


class Rig:
    """A fake device running a quilvane pipeline, and a session on it."""

    def __init__(self, usbSpeed=dai.UsbSpeed.SUPER, **flags):
        self.daiPipeline = dai.Pipeline()
        self.pipeline = Pipeline(self.daiPipeline, Configuration(**flags))
        self.device = dai.Device(self.daiPipeline, usbSpeed=usbSpeed)
        self.engine = plugin.RecordingEngine()

    def start(self):
        self.session = plugin.startSession(self.pipeline, self.device, self.engine)
        return self.session

    def queue(self, suffix):
        return self.device.outputQueue("quilvane_" + suffix)

    def send_imu(self, *times):
        packets = [dai.IMUPacket(dai.IMUReport(0.5, 0.25, 9.75, t), dai.IMUReport(0.1, 0.2, 0.3, t))
                   for t in times]
        self.queue("imu").send(dai.IMUData(packets))

    def send_image(self, suffix, t, fill, width=WIDTH, height=HEIGHT, bytesPerPixel=1):
        data = np.full(width * height * bytesPerPixel, fill, dtype=np.uint8)
        data[-1] = fill + 1  # shows that the engine got the whole buffer
        self.queue(suffix).send(dai.ImgFrame(data, width, height, t))

    def send_features(self, *features):
        self.queue("trackedFeatures").send(
            dai.TrackedFeatures([dai.TrackedFeature(*feature) for feature in features]))

    def calls(self):
        return [call for call, _, _ in self.engine.calls()]


@pytest.fixture
def rig():
    rigs = []

    def make(**flags):
        made = Rig(**flags)
        rigs.append(made)
        return made
    yield make
    for made in rigs:
        if hasattr(made, "session"):
            made.session.close()


def test_session_class_surface():
    Session = quilvane.depthai.Session
    assert [name for name in vars(Session) if not name.startswith("_")] == [
        "hasOutput", "work", "getOutput", "waitForOutput", "addTrigger", "getRgbCameraPose",
        "close"]
    assert Session.__doc__ == ("VIO session. Should be created via "
                               ":func:`quilvane.depthai.Pipeline.startSession`")
    assert Session.addTrigger.__doc__.endswith(
        "Causes additional output corresponding to a certain timestamp to be generated. \n")
    with pytest.raises(TypeError):
        Session()


def test_construction_calls_and_engine_settings(rig):
    made = rig(recordingFolder="/tmp/recording")
    made.start()
    assert made.device.log == [
        "readCalibration()",
        "getOutputQueue('quilvane_secondary', 8, False)",
        "getOutputQueue('quilvane_trackedFeatures', 20, False)",
        "getOutputQueue('quilvane_depth', 20, False)",
        "getOutputQueue('quilvane_imu', 50, False)",
        "getUsbSpeed()",
    ]
    presets, calibration, width, height, folder = made.engine.settings
    configuration, imuToCamera, pipelinePresets, _, _ = plugin.pipelineInternals(made.pipeline)
    assert presets == pipelinePresets
    expected = plugin.getCalibration(configuration, imuToCamera,
                                     dai.Device(dai.Pipeline()))[0]
    assert calibration == expected
    assert (width, height, folder) == (640, 400, "/tmp/recording")


@pytest.mark.parametrize("flags, queues", [
    (dict(), [("secondary", 3), ("trackedFeatures", 5), ("depth", 5), ("imu", 7)]),
    (dict(useFeatureTracker=False), [("primary", 3), ("secondary", 3), ("imu", 7)]),
    (dict(useStereo=False), [("primary", 3), ("trackedFeatures", 5), ("imu", 7)]),
    (dict(useStereo=False, forceRectified=True, useFeatureTracker=False),
     [("primary", 3), ("imu", 7)]),
])
def test_queues_opened_for_each_mode(rig, flags, queues):
    made = rig(monoQueueSize=3, depthQueueSize=5, imuQueueSize=7, inputResolution="800p",
               **flags)
    made.start()
    assert made.device.log[1:-1] == ["getOutputQueue('quilvane_%s', %d, False)" % queue
                                     for queue in queues]
    assert made.engine.settings[2:4] == (1280, 800)


USB_TEXT = ("LOW USB SPEED!\n\n" + "#" * 76 + "\n"
            "Your USB connection speed '{}' is lower than required.\n"
            "Please check that you have connected the device to an USB 3 port with an\n"
            "undamaged USB 3 cable (blue interior). Speed SUPER or better is recommended.\n"
            + "#" * 76 + "\n")


@pytest.mark.parametrize("speed", [dai.UsbSpeed.HIGH, dai.UsbSpeed.LOW])
def test_slow_usb_link_fails_by_default_and_releases_the_engine(rig, speed):
    made = rig(usbSpeed=speed)
    with pytest.raises(RuntimeError) as error:
        made.start()
    assert str(error.value) == PREFIX + USB_TEXT.format(speed.name)
    assert made.engine.destroyed


@pytest.mark.parametrize("speed, silence, printed", [
    (dai.UsbSpeed.HIGH, False, True),
    (dai.UsbSpeed.HIGH, True, False),
    (dai.UsbSpeed.SUPER, False, False),
    (dai.UsbSpeed.SUPER_PLUS, False, False),
])
def test_usb_warning(rig, capfd, speed, silence, printed):
    made = rig(usbSpeed=speed, ensureSufficientUsbSpeed=False, silenceUsbWarnings=silence,
               useReaderThread=False)
    made.start()
    expected = "Quilvane SDK: WARN: " + USB_TEXT.format(speed.name) + "\n" if printed else ""
    assert capfd.readouterr().err == expected
    assert made.session.work() is False


def test_engine_building_errors_propagate(rig):
    made = rig()
    made.engine.buildFailure = "unused key(s): noSuchKey"
    with pytest.raises(ValueError, match="noSuchKey"):
        made.start()


def test_imu_samples_in_packet_order_with_the_interpreter_lock_held(rig):
    made = rig(useReaderThread=False)
    session = made.start()
    assert session.work() is False
    made.send_imu(1.0, 1.002, 1.004)
    assert session.work() is True
    calls = made.engine.calls()
    acc = "acc {} 0.5 0.25 9.75"
    gyro = "gyro {} 0.10000000149011612 0.20000000298023224 0.30000001192092896"
    assert [call for call, _, _ in calls] == [
        acc.format(1), gyro.format(1), acc.format(1.002), gyro.format(1.002),
        acc.format(1.004), gyro.format(1.004)]
    assert all(locked for _, locked, _ in calls)
    assert session.work() is False


def frame_modes():
    # (flags, what to send, the engine call)
    return [
        (dict(), [("secondary", 2.0, 3, 1), ("depth", 2.25, 8, 2)],
         "featuresDepth 2.25 640x400 [4:10.5,20.25, 9:0.5,399] 8..9 0.001 GRAY16 0"),
        (dict(useFeatureTracker=False), [("primary", 2.0, 3, 1), ("secondary", 2.5, 5, 1)],
         "stereo 2 640x400 3..4 5..6 GRAY 0"),
        (dict(useStereo=False), [("primary", 2.0, 3, 1)],
         "features 2 640x400 [4:10.5,20.25, 9:0.5,399] 0"),
        (dict(useStereo=False, useFeatureTracker=False), [("primary", 2.0, 3, 1)],
         "mono 2 640x400 3..4 GRAY 0"),
    ]


@pytest.mark.parametrize("flags, images, expected", frame_modes())
def test_frame_groups_reach_the_engine_without_the_interpreter_lock(rig, flags, images,
                                                                    expected):
    made = rig(useReaderThread=False, **flags)
    session = made.start()
    for suffix, t, fill, bytesPerPixel in images:
        made.send_image(suffix, t, fill, bytesPerPixel=bytesPerPixel)
    if "quilvane_trackedFeatures" in made.daiPipeline.streamNames():
        made.send_features((4, 10.5, 20.25), (9, 0.5, 399))
    assert session.work() is True
    assert made.engine.calls() == [(expected, False, MAIN_THREAD)]
    for queue in made.device.queues.values():
        assert queue.messages == []
    assert session.work() is False


def test_incomplete_group_is_left_in_its_queues(rig):
    made = rig(useReaderThread=False)
    session = made.start()
    made.send_image("secondary", 2.0, 3)
    made.send_features((1, 1.0, 1.0))
    assert session.work() is False
    queues = {name[len("quilvane_"):]: queue for name, queue in made.device.queues.items()}
    assert [len(queues[name].messages) for name in ("secondary", "trackedFeatures", "depth")] \
        == [1, 1, 0]
    assert all(queue.getCalls == 0 for queue in queues.values())
    # Every frame queue was asked, also after the first one that had nothing.
    assert all(queues[name].hasCalls == 1 for name in ("secondary", "trackedFeatures", "depth"))


def test_wrong_frame_size_loses_the_group_and_keeps_the_session(rig):
    made = rig(useReaderThread=False)
    session = made.start()
    made.send_imu(1.0)
    made.send_image("secondary", 2.0, 3)
    made.send_image("depth", 2.0, 3, width=1280, height=800, bytesPerPixel=2)
    made.send_features((1, 1.0, 1.0))
    with pytest.raises(RuntimeError) as error:
        session.work()
    assert str(error.value) == PREFIX + "unexpected dimensions in depth image"
    assert all(queue.messages == [] for queue in made.device.queues.values())
    assert [call.split()[0] for call in made.calls()] == ["acc", "gyro"]
    made.send_imu(1.1)
    assert session.work() is True


@pytest.mark.parametrize("flags, images, message", [
    # One byte a pixel where the depth needs two.
    (dict(), [("secondary", 1), ("depth", 1)],
     "depth image has 256000 bytes, fewer than the 512000"),
    (dict(), [("secondary", 1), ("depth", 3)],
     "depth image has 768000 bytes, more than the 512000"),
    # Grey frames given as RGB, or with two bytes a pixel.
    (dict(useFeatureTracker=False), [("primary", 3), ("secondary", 1)],
     "primary stereo image has 768000 bytes, more than the 256000"),
    (dict(useFeatureTracker=False), [("primary", 1), ("secondary", 2)],
     "secondary stereo image has 512000 bytes, more than the 256000"),
    (dict(useStereo=False, useFeatureTracker=False), [("primary", 3)],
     "primary mono image has 768000 bytes, more than the 256000"),
])
def test_pixel_buffers_of_another_size_than_the_frame_are_refused(rig, flags, images, message):
    made = rig(useReaderThread=False, **flags)
    session = made.start()
    for suffix, bytesPerPixel in images:
        made.send_image(suffix, 2.0, 3, bytesPerPixel=bytesPerPixel)
    if "quilvane_trackedFeatures" in made.daiPipeline.streamNames():
        made.send_features()
    with pytest.raises(RuntimeError) as error:
        session.work()
    assert str(error.value) == PREFIX + "pixel data of the " + message + " of its dimensions"
    assert made.calls() == []


class FreshPixelsFrame(dai.ImgFrame):
    """A frame whose pixel array is made anew by each getRaw(), as a device library may do:
    while the engine reads it, only the plug-in holds it."""

    def __init__(self, fill, t, bytesPerPixel=1):
        super().__init__(None, WIDTH, HEIGHT, t)
        self.fill, self.bytesPerPixel = fill, bytesPerPixel
        self.arrays = []  # weak references to every array handed out

    def getRaw(self):
        data = np.full(WIDTH * HEIGHT * self.bytesPerPixel, self.fill, dtype=np.uint8)
        data[-1] = self.fill + 1
        self.arrays.append(weakref.ref(data))
        return dai.RawBuffer(data)


@pytest.mark.parametrize("flags, frames, expected", [
    (dict(useFeatureTracker=False), [("primary", 3, 1), ("secondary", 5, 1)],
     "stereo 2 640x400 3..4 5..6 GRAY 0"),
    (dict(), [("secondary", 3, 1), ("depth", 8, 2)],
     "featuresDepth 2 640x400 [] 8..9 0.001 GRAY16 0"),
])
def test_pixels_stay_alive_while_the_engine_reads_them_and_are_released_after(
        rig, flags, frames, expected):
    made = rig(useReaderThread=False, **flags)
    session = made.start()
    sent = []
    for suffix, fill, bytesPerPixel in frames:
        sent.append(FreshPixelsFrame(fill, 2.0, bytesPerPixel))
        made.queue(suffix).send(sent[-1])
    if "quilvane_trackedFeatures" in made.daiPipeline.streamNames():
        made.send_features()
    assert session.work() is True
    assert made.calls() == [expected]
    gc.collect()
    assert all(array() is None for frame in sent for array in frame.arrays)


def test_mode_errors(rig):
    session = rig(useReaderThread=False).start()
    with pytest.raises(RuntimeError) as error:
        session.waitForOutput()
    assert str(error.value) == PREFIX + "must set useReaderThread=true to wait for output"
    session = rig().start()
    with pytest.raises(RuntimeError) as error:
        session.work()
    assert str(error.value) == PREFIX + "only use work() with useReaderThread=false"


MAX_WAITING_OUTPUTS = 64  # the session's bound, stated in the README


def test_outputs_queue_oldest_first_and_are_the_engines_own(rig):
    made = rig(useReaderThread=False)
    session = made.start()
    assert session.hasOutput() is False and session.getOutput() is None
    addresses = [made.engine.emitOutput(float(i), i) for i in range(10)]
    assert session.hasOutput() is True
    outputs = [session.getOutput() for _ in range(10)]
    assert [output.tag for output in outputs] == list(range(10))
    assert outputs[-1].status == quilvane.TrackingStatus.TRACKING
    assert outputs[-1].pose.time == 9.0
    assert session.getOutput() is None
    # Shared with the engine, not copied.
    assert [plugin.outputAddress(output) for output in outputs] == addresses


def test_outputs_left_waiting_are_bounded_by_dropping_the_oldest(rig, capfd):
    made = rig(useReaderThread=False)
    session = made.start()
    # More outputs than the engine's pool holds: those dropped go back to it.
    for i in range(150):
        made.engine.emitOutput(float(i), i)
    outputs = []
    while session.hasOutput():
        outputs.append(session.getOutput())
    assert [output.tag for output in outputs] == list(range(150 - MAX_WAITING_OUTPUTS, 150))
    assert capfd.readouterr().err == (
        "Quilvane SDK: WARN: outputs are taken slower than they come: the session keeps the "
        "newest %d and drops older ones\n" % MAX_WAITING_OUTPUTS)
    made.engine.emitOutput(150.0, 150)
    assert session.getOutput().tag == 150


def test_trigger_and_calls_after_close(rig):
    made = rig(useReaderThread=False)
    session = made.start()
    session.addTrigger(12.5, 7)
    assert made.engine.calls() == [("trigger 12.5 7", True, MAIN_THREAD)]
    with pytest.raises(TypeError):
        session.addTrigger(12.5, 7.0)
    made.engine.emitOutput(1.0, 1)
    made.engine.emitOutput(2.0, 2)
    session.close()
    assert made.engine.destroyed
    session.close()
    for call in (session.work, lambda: session.addTrigger(1.0, 1)):
        with pytest.raises(RuntimeError, match="called on a closed session"):
            call()
    assert [session.getOutput().tag, session.getOutput().tag, session.getOutput()] == [1, 2, None]


def test_rgb_camera_pose(rig):
    made = rig(useReaderThread=False)
    session = made.start()
    made.engine.emitOutput(3.0, 0)
    output = session.getOutput()
    session.close()
    pose = session.getRgbCameraPose(output)
    assert pose.getPosition().x == pytest.approx(3.0 - 0.0375)
    assert pose.getCameraToWorldMatrix()[0][3] == pytest.approx(3.0 - 0.0375)
    rgb = dai.CalibrationHandler.oakD().intrinsics[dai.CameraBoardSocket.RGB]
    assert np.allclose(pose.camera.getIntrinsicMatrix(), rgb, rtol=1e-6)


def test_context_manager_closes_and_lets_the_exception_through(rig):
    made = rig()
    session = made.start()
    with pytest.raises(ValueError, match="inside"):
        with session as bound:
            assert bound is session
            raise ValueError("inside")
    assert made.engine.destroyed
    with pytest.raises(RuntimeError) as error:
        session.waitForOutput()
    assert str(error.value) == PREFIX + "waitForOutput() called on a closed session"


def test_reader_thread_pumps_with_the_same_lock_hand_offs(rig):
    made = rig()
    session = made.start()
    made.send_imu(1.0)
    made.send_image("secondary", 1.0, 3)
    made.send_image("depth", 1.0, 5, bytesPerPixel=2)
    made.send_features((4, 10.5, 20.25))
    assert made.engine.waitForCalls(3, TIMEOUT)
    calls = made.engine.calls()
    assert [(call.split()[0], locked, thread) for call, locked, thread in calls] == [
        ("acc", True, "vioDaiReader"), ("gyro", True, "vioDaiReader"),
        ("featuresDepth", False, "vioDaiReader")]


def test_wait_for_output_releases_the_interpreter_lock(rig):
    made = rig()
    session = made.start()
    results = []
    waiter = threading.Thread(target=lambda: results.append(session.waitForOutput()))
    waiter.start()
    assert plugin.awaitWaitingThreads(session, 1, TIMEOUT)
    made.engine.emitOutput(4.0, 3)
    waiter.join(TIMEOUT)
    assert [output.tag for output in results] == [3]


def wait_in_thread(session):
    outcome = []

    def wait():
        try:
            outcome.append(session.waitForOutput())
        except RuntimeError as error:
            outcome.append(error)
    waiter = threading.Thread(target=wait)
    waiter.start()
    assert plugin.awaitWaitingThreads(session, 1, TIMEOUT)
    return waiter, outcome


def test_close_during_wait_fails_the_wait(rig):
    made = rig()
    session = made.start()
    waiter, outcome = wait_in_thread(session)
    session.close()
    waiter.join(TIMEOUT)
    assert str(outcome[0]) == PREFIX + "terminated during waitForOutput (not safe)"


def test_an_output_that_arrives_as_the_session_closes_is_not_dropped(rig):
    made = rig()
    session = made.start()
    waiter, outcome = wait_in_thread(session)
    made.engine.emitOutput(5.0, 11)
    session.close()
    waiter.join(TIMEOUT)
    assert outcome[0].tag == 11


def test_ctrl_c_ends_a_wait_for_output_that_gets_none():
    # In a process of its own, whose main thread is the one Python runs signal handlers on.
    script = textwrap.dedent("""
        import signal
        import sys
        import threading
        sys.path.insert(0, {fake!r})
        import depthai as dai
        import quilvane_test_plugin as plugin
        from quilvane.depthai import Pipeline
        signal.signal(signal.SIGINT, signal.default_int_handler)  # also where SIGINT is ignored
        engine = plugin.RecordingEngine()
        daiPipeline = dai.Pipeline()
        session = plugin.startSession(Pipeline(daiPipeline), dai.Device(daiPipeline), engine)

        def tell_when_waiting():
            waiting = plugin.awaitWaitingThreads(session, 1, {timeout})
            print("waiting" if waiting else "not waiting", flush=True)
        threading.Thread(target=tell_when_waiting).start()
        try:
            session.waitForOutput()
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        # The session is left whole: nobody counts as waiting, and the next wait gets an output.
        print("still waiting:", plugin.awaitWaitingThreads(session, 1, 0.0))
        engine.emitOutput(1.0, 5)
        print("output:", session.waitForOutput().tag)
        session.close()
    """).format(fake=FAKE_DEPTHAI, timeout=TIMEOUT)
    with subprocess.Popen([sys.executable, "-c", script], env=os.environ, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
        try:
            ready = child.stdout.readline()
            if ready == "waiting\n":
                child.send_signal(signal.SIGINT)
            stdout, stderr = child.communicate(timeout=TIMEOUT)
        finally:
            child.kill()
    assert ready == "waiting\n", stderr
    assert (child.returncode, stdout) == (
        0, "KeyboardInterrupt\nstill waiting: False\noutput: 5\n"), stderr


def test_reader_thread_failure_is_warned_and_raised_by_the_next_take(rig, capfd):
    made = rig()
    session = made.start()
    made.send_image("secondary", 2.0, 3)
    made.send_image("depth", 2.0, 3, width=1280, height=800, bytesPerPixel=2)
    made.send_features()
    with pytest.raises(RuntimeError) as error:
        session.waitForOutput()
    message = "the reader thread stopped: unexpected dimensions in depth image"
    assert str(error.value) == PREFIX + "reader thread failed: unexpected dimensions in depth image"
    assert capfd.readouterr().err == "Quilvane SDK: WARN: " + message + "\n"
    # Nothing is pumped any more: a wait raises instead of blocking for ever.
    with pytest.raises(RuntimeError, match="reader thread failed"):
        session.waitForOutput()
    made.engine.emitOutput(1.0, 1)
    assert session.waitForOutput().tag == 1
    assert session.getOutput() is None


class BrokenFrame(dai.ImgFrame):
    """A depth frame whose size cannot be read; tells when the reader thread has reached it."""

    def __init__(self):
        super().__init__(np.zeros(2 * WIDTH * HEIGHT, np.uint8), WIDTH, HEIGHT, 1.0)
        self.reached = threading.Event()

    def getWidth(self):
        self.reached.set()
        raise ValueError("broken frame")


def test_python_error_in_the_reader_thread_is_raised_by_the_next_get_output(rig, capfd):
    made = rig()
    session = made.start()
    made.engine.emitOutput(1.0, 1)
    broken = BrokenFrame()
    made.send_image("secondary", 1.0, 3)
    made.queue("depth").send(broken)
    made.send_features()
    assert broken.reached.wait(TIMEOUT)
    session.close()  # the reader's round runs to its end first
    with pytest.raises(RuntimeError) as error:
        session.getOutput()
    assert str(error.value) == PREFIX + "reader thread failed: ValueError: broken frame"
    assert "Quilvane SDK: WARN: the reader thread stopped: ValueError: broken frame\n" in \
        capfd.readouterr().err
    assert session.getOutput().tag == 1


def test_sessions_left_open_are_closed_at_interpreter_exit():
    script = textwrap.dedent("""
        import sys
        sys.path.insert(0, {fake!r})
        import atexit
        import depthai as dai
        import quilvane_test_plugin as plugin
        from quilvane.depthai import Pipeline
        engine = plugin.RecordingEngine()
        # Exit handlers run last registered first: this one after the plug-in's.
        atexit.register(lambda: print("engine destroyed:", engine.destroyed))
        daiPipeline = dai.Pipeline()
        pipeline = Pipeline(daiPipeline)
        session = plugin.startSession(pipeline, dai.Device(daiPipeline), engine)
        sys.modules["keep"] = session  # still referenced when the interpreter finalises
    """).format(fake=FAKE_DEPTHAI)
    result = subprocess.run([sys.executable, "-c", script], env=os.environ,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "engine destroyed: True\n"


def test_interpreter_exit_with_several_open_sessions():
    # Closing the first session lets Python code run (here: its engine's destruction), which
    # destroys the other open sessions before the exit hook reaches them.
    script = textwrap.dedent("""
        import sys
        sys.path.insert(0, {fake!r})
        import atexit
        import depthai as dai
        import quilvane_test_plugin as plugin
        from quilvane.depthai import Pipeline
        engines, sessions, purged = [], {{}}, []
        # Registered before the plug-in's hook: runs after it.
        atexit.register(lambda: print("engines destroyed:", [e.destroyed for e in engines]))

        def destroy_others(closing):
            if not purged:
                purged.append(closing)
                for index in [index for index in sessions if index != closing]:
                    del sessions[index]

        for index in range(4):
            engine = plugin.RecordingEngine()
            engine.onDestroyed = lambda index=index: destroy_others(index)
            engines.append(engine)
            daiPipeline = dai.Pipeline()
            sessions[index] = plugin.startSession(Pipeline(daiPipeline),
                                                  dai.Device(daiPipeline), engine)
    """).format(fake=FAKE_DEPTHAI)
    result = subprocess.run([sys.executable, "-c", script], env=os.environ,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "engines destroyed: [True, True, True, True]\n"

