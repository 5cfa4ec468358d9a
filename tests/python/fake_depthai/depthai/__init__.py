"""A stand-in for the OAK device package `depthai`, for the tests only: never installed, never
shipped. Tests put its folder first on sys.path.

It answers exactly the calls the plug-in may make and checks their argument types, and it
records what it is asked:
- every call on a Pipeline, its nodes and their ports goes to `Pipeline.log` as text, for
  example "StereoDepth#0.setLeftRightCheck(True)" or "MonoCamera#1.out.link(XLinkOut#2.input)";
- a Device records its own calls in `Device.log`, a CalibrationHandler in its `log`, and an
  output queue counts its `has` and `get` calls;
- output queues hold what the test sends them (`DataOutputQueue.send`), and `get` on an empty
  queue raises instead of blocking.
"""
import datetime
import enum

__version__ = "0.0.0-fake"


class CameraBoardSocket(enum.Enum):
    RGB = 0
    LEFT = 1
    RIGHT = 2


class IMUSensor(enum.Enum):
    ACCELEROMETER_RAW = 1
    ACCELEROMETER = 2
    GYROSCOPE_RAW = 4
    GYROSCOPE_CALIBRATED = 5
    GYROSCOPE_UNCALIBRATED = 6


class UsbSpeed(enum.Enum):
    UNKNOWN = 0
    LOW = 1
    FULL = 2
    HIGH = 3
    SUPER = 4
    SUPER_PLUS = 5


class MonoCameraProperties:
    class SensorResolution(enum.Enum):
        THE_720_P = 0
        THE_800_P = 1
        THE_400_P = 2
        THE_480_P = 3


class StereoDepthProperties:
    class MedianFilter(enum.Enum):
        MEDIAN_OFF = 0
        KERNEL_3x3 = 3
        KERNEL_5x5 = 5
        KERNEL_7x7 = 7


def _show(value):
    if isinstance(value, enum.Enum):
        return str(value)
    if isinstance(value, _Port):
        return value.fullName
    if isinstance(value, list):
        return "[" + ", ".join(_show(item) for item in value) + "]"
    return repr(value)


def _require(value, kind, what):
    """Type checks as strict as a compiled binding's: no bool for an int and no int for a
    bool."""
    if kind is int:
        ok = isinstance(value, int) and not isinstance(value, bool)
    elif kind is bool:
        ok = isinstance(value, bool)
    else:
        ok = isinstance(value, kind)
    if not ok:
        raise TypeError("%s: expected %s, got %r" % (what, kind.__name__, value))


# Pipeline graph.

class _Port:
    def __init__(self, node, name):
        self.node, self.name = node, name

    @property
    def fullName(self):
        return "%s.%s" % (self.node.name, self.name)


class Input(_Port):
    pass


class Output(_Port):
    def link(self, target):
        _require(target, Input, self.fullName + ".link")
        self.node._pipeline._record("%s.link(%s)" % (self.fullName, target.fullName))
        self.node._pipeline.links.append((self, target))


class _Node:
    KIND = "Node"

    def __init__(self, pipeline):
        self._pipeline = pipeline
        self.name = "%s#%d" % (self.KIND, len(pipeline.nodes))
        self.settings = {}
        pipeline.nodes.append(self)

    def _set(self, method, *values):
        self._pipeline._record("%s.%s(%s)" % (self.name, method, ", ".join(map(_show, values))))
        self.settings[method] = values if len(values) != 1 else values[0]


class MonoCamera(_Node):
    KIND = "MonoCamera"

    def __init__(self, pipeline):
        super().__init__(pipeline)
        self.out = Output(self, "out")

    def setBoardSocket(self, socket):
        _require(socket, CameraBoardSocket, "setBoardSocket")
        self._set("setBoardSocket", socket)

    def setResolution(self, resolution):
        _require(resolution, MonoCameraProperties.SensorResolution, "setResolution")
        self._set("setResolution", resolution)


class XLinkOut(_Node):
    KIND = "XLinkOut"

    def __init__(self, pipeline):
        super().__init__(pipeline)
        self.input = Input(self, "input")

    def setStreamName(self, name):
        _require(name, str, "setStreamName")
        self._set("setStreamName", name)

    def getStreamName(self):
        return self.settings.get("setStreamName", "")

    def setMetadataOnly(self, metadataOnly):
        _require(metadataOnly, bool, "setMetadataOnly")
        self._set("setMetadataOnly", metadataOnly)


class StereoDepthConfig:
    def __init__(self, node):
        self._node = node

    def setConfidenceThreshold(self, threshold):
        _require(threshold, int, "setConfidenceThreshold")
        self._node._set("initialConfig.setConfidenceThreshold", threshold)

    def setMedianFilter(self, median):
        _require(median, StereoDepthProperties.MedianFilter, "setMedianFilter")
        self._node._set("initialConfig.setMedianFilter", median)


class StereoDepth(_Node):
    KIND = "StereoDepth"

    def __init__(self, pipeline):
        super().__init__(pipeline)
        self.initialConfig = StereoDepthConfig(self)
        self.left = Input(self, "left")
        self.right = Input(self, "right")
        for name in ("syncedLeft", "syncedRight", "depth", "rectifiedLeft", "rectifiedRight"):
            setattr(self, name, Output(self, name))

    def _flag(self, method, value):
        _require(value, bool, method)
        self._set(method, value)

    def setRectifyMirrorFrame(self, value):
        self._flag("setRectifyMirrorFrame", value)

    def setLeftRightCheck(self, value):
        self._flag("setLeftRightCheck", value)

    def setExtendedDisparity(self, value):
        self._flag("setExtendedDisparity", value)

    def setSubpixel(self, value):
        self._flag("setSubpixel", value)

    def setRectifyEdgeFillColor(self, color):
        _require(color, int, "setRectifyEdgeFillColor")
        self._set("setRectifyEdgeFillColor", color)


class FeatureTracker(_Node):
    KIND = "FeatureTracker"

    def __init__(self, pipeline):
        super().__init__(pipeline)
        self.inputImage = Input(self, "inputImage")
        self.passthroughInputImage = Output(self, "passthroughInputImage")
        self.outputFeatures = Output(self, "outputFeatures")

    def setHardwareResources(self, shaves, memorySlices):
        _require(shaves, int, "setHardwareResources")
        _require(memorySlices, int, "setHardwareResources")
        self._set("setHardwareResources", shaves, memorySlices)


class IMU(_Node):
    KIND = "IMU"

    def __init__(self, pipeline):
        super().__init__(pipeline)
        self.out = Output(self, "out")
        self.enabledSensors = []

    def enableIMUSensor(self, sensor, rateHz):
        _require(sensor, IMUSensor, "enableIMUSensor")
        _require(rateHz, int, "enableIMUSensor")
        self._set("enableIMUSensor", sensor, rateHz)
        self.enabledSensors.append((sensor, rateHz))

    def setBatchReportThreshold(self, threshold):
        _require(threshold, int, "setBatchReportThreshold")
        self._set("setBatchReportThreshold", threshold)

    def setMaxBatchReports(self, reports):
        _require(reports, int, "setMaxBatchReports")
        self._set("setMaxBatchReports", reports)


class Pipeline:
    def __init__(self):
        self.log = []
        self.nodes = []
        self.links = []

    def _record(self, text):
        self.log.append(text)

    def _create(self, kind, method):
        node = kind(self)
        self._record("%s() -> %s" % (method, node.name))
        return node

    def createMonoCamera(self):
        return self._create(MonoCamera, "createMonoCamera")

    def createXLinkOut(self):
        return self._create(XLinkOut, "createXLinkOut")

    def createStereoDepth(self):
        return self._create(StereoDepth, "createStereoDepth")

    def createFeatureTracker(self):
        return self._create(FeatureTracker, "createFeatureTracker")

    def createIMU(self):
        return self._create(IMU, "createIMU")

    # For the tests.
    def streamNames(self):
        return [node.getStreamName() for node in self.nodes if isinstance(node, XLinkOut)]

    def sourcesOf(self, target):
        """Full names of the output ports linked to the input port `target`."""
        return [source.fullName for source, into in self.links if into is target]

    def streamSource(self, streamName):
        """The full name of the one port that feeds the stream's XLinkOut node."""
        for node in self.nodes:
            if isinstance(node, XLinkOut) and node.getStreamName() == streamName:
                sources = self.sourcesOf(node.input)
                assert len(sources) == 1, (streamName, sources)
                return sources[0]
        raise KeyError(streamName)


# Device messages.

class Timestamp:
    def __init__(self, sec, nsec):
        self.sec, self.nsec = sec, nsec

    @classmethod
    def fromSeconds(cls, seconds):
        nanoseconds = int(round(seconds * 1e9))
        return cls(nanoseconds // 1000000000, nanoseconds % 1000000000)


class RawBuffer:
    def __init__(self, data):
        self.data = data


class ImgFrame:
    """An image message; `data` is what getRaw().data gives (the device's bytes)."""

    def __init__(self, data, width, height, seconds):
        self._raw = RawBuffer(data)
        self._width, self._height = width, height
        self._timestamp = datetime.timedelta(seconds=seconds)

    def getWidth(self):
        return self._width

    def getHeight(self):
        return self._height

    def getRaw(self):
        return self._raw

    def getTimestamp(self):
        return self._timestamp


class IMUReport:
    def __init__(self, x, y, z, seconds):
        self.x, self.y, self.z = x, y, z
        self.timestamp = Timestamp.fromSeconds(seconds)


class IMUPacket:
    def __init__(self, acceleroMeter, gyroscope):
        self.acceleroMeter, self.gyroscope = acceleroMeter, gyroscope


class IMUData:
    def __init__(self, packets):
        self.packets = list(packets)


class Point2f:
    def __init__(self, x, y):
        self.x, self.y = x, y


class TrackedFeature:
    def __init__(self, id, x, y):
        self.id = id
        self.position = Point2f(x, y)


class TrackedFeatures:
    def __init__(self, features):
        self.trackedFeatures = list(features)


# Device.

class DataOutputQueue:
    def __init__(self, name, maxSize, blocking):
        self.name, self.maxSize, self.blocking = name, maxSize, blocking
        self.messages = []
        self.hasCalls = 0
        self.getCalls = 0

    def send(self, message):
        """For the tests: a message the device produced."""
        self.messages.append(message)

    def has(self):
        self.hasCalls += 1
        return bool(self.messages)

    def get(self):
        self.getCalls += 1
        if not self.messages:
            raise RuntimeError("fake depthai: get() on the empty queue %s would block" % self.name)
        return self.messages.pop(0)


def _identity():
    return [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]


class CalibrationHandler:
    """Intrinsics per socket (3x3 pixels) and extrinsics per (source, destination) socket pair
    (4x4, translation in centimetres), as nested lists."""

    def __init__(self, intrinsics, extrinsics):
        self.intrinsics = intrinsics
        self.extrinsics = extrinsics
        self.log = []

    @classmethod
    def oakD(cls):
        """Values of the kind an OAK-D stores."""
        intrinsics = {
            CameraBoardSocket.LEFT: [[857.3427, 0.0, 643.4651], [0.0, 856.9711, 398.2033],
                                     [0.0, 0.0, 1.0]],
            CameraBoardSocket.RIGHT: [[855.8467, 0.0, 639.1285], [0.0, 855.5313, 402.7739],
                                      [0.0, 0.0, 1.0]],
            CameraBoardSocket.RGB: [[1488.2515, 0.0, 952.2731], [0.0, 1487.4036, 549.6158],
                                    [0.0, 0.0, 1.0]],
        }
        leftToRight = _identity()
        leftToRight[0][3] = -7.5
        rgbToRight = _identity()
        rgbToRight[0][3] = -3.75
        rgbToLeft = _identity()
        rgbToLeft[0][3] = 3.75
        extrinsics = {
            (CameraBoardSocket.LEFT, CameraBoardSocket.RIGHT): leftToRight,
            (CameraBoardSocket.RGB, CameraBoardSocket.RIGHT): rgbToRight,
            (CameraBoardSocket.RGB, CameraBoardSocket.LEFT): rgbToLeft,
        }
        return cls(intrinsics, extrinsics)

    def getCameraIntrinsics(self, socket, *size):
        _require(socket, CameraBoardSocket, "getCameraIntrinsics")
        self.log.append("getCameraIntrinsics(%s)" % ", ".join(map(_show, (socket,) + size)))
        return [list(row) for row in self.intrinsics[socket]]

    def getCameraExtrinsics(self, source, destination):
        _require(source, CameraBoardSocket, "getCameraExtrinsics")
        _require(destination, CameraBoardSocket, "getCameraExtrinsics")
        self.log.append("getCameraExtrinsics(%s, %s)" % (source, destination))
        try:
            return [list(row) for row in self.extrinsics[(source, destination)]]
        except KeyError:
            raise RuntimeError("fake depthai: no extrinsics from %s to %s"
                               % (source, destination)) from None


class Device:
    """A started device running `pipeline`. Its queues exist for the pipeline's XLinkOut
    streams only; tests reach them with `outputQueue(name)` to send messages."""

    def __init__(self, pipeline, usbSpeed=UsbSpeed.SUPER, calibration=None):
        self.pipeline = pipeline
        self.usbSpeed = usbSpeed
        self.calibration = calibration if calibration is not None else CalibrationHandler.oakD()
        self.log = []
        self.queues = {}

    def outputQueue(self, name):
        if name not in self.pipeline.streamNames():
            raise RuntimeError("fake depthai: the pipeline has no stream %r" % name)
        if name not in self.queues:
            self.queues[name] = DataOutputQueue(name, None, None)
        return self.queues[name]

    def getOutputQueue(self, name, maxSize=4, blocking=True):
        _require(name, str, "getOutputQueue")
        _require(maxSize, int, "getOutputQueue")
        _require(blocking, bool, "getOutputQueue")
        self.log.append("getOutputQueue(%s)" % ", ".join(map(_show, (name, maxSize, blocking))))
        queue = self.outputQueue(name)
        queue.maxSize, queue.blocking = maxSize, blocking
        return queue

    def getUsbSpeed(self):
        self.log.append("getUsbSpeed()")
        return self.usbSpeed

    def readCalibration(self):
        self.log.append("readCalibration()")
        return self.calibration
